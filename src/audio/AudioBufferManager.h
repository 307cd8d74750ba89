#pragma once
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace kestu {

// The sample buffer of one audio source: the capture thread appends blocks of 16 kHz mono
// samples, the source's transcription loop takes them out as chunks. A chunk is released only
// when at least one second of new samples has gathered, and it is preceded by up to two seconds
// of the new samples of the previous chunk. One lock guards both arrays and is held only for the
// array operations themselves. Safe to use from any thread.
class AudioBufferManager {
public:
    AudioBufferManager() = default;
    AudioBufferManager(const AudioBufferManager&) = delete;
    AudioBufferManager& operator=(const AudioBufferManager&) = delete;

    // Appends the block to the samples waiting for the next chunk.
    void append(std::span<const float> samples);

    // Drops the waiting samples and the overlap and releases their storage; the next chunk
    // carries no overlap.
    void clear();

    // The next chunk (the overlap of the previous chunk followed by every waiting sample), or
    // nothing while fewer than AudioConfig::minimumBufferSamples samples wait.
    std::optional<std::vector<float>> consumeBuffer();

    // The level of one block: the root mean square of its samples; 0 for an empty block or when
    // the result is not finite.
    static float rms(std::span<const float> block);

private:
    std::mutex m_bufferLock;
    std::vector<float> m_audioBuffer;    // samples appended since the last chunk; no upper bound
    std::vector<float> m_overlapBuffer;  // tail of the new samples of the last chunk
};

} // namespace kestu
