#pragma once
#include <cstdint>

namespace kestu {

// The layout of captured audio blocks: interleaved 32-bit floats in the machine's byte order,
// `channelCount` samples per frame, `sampleRate` frames per second.
struct AudioStreamFormat {
    std::uint32_t sampleRate = 0;
    std::uint32_t channelCount = 0;

    bool isValid() const { return sampleRate > 0 && channelCount > 0; }
    bool operator==(const AudioStreamFormat&) const = default;
};

} // namespace kestu
