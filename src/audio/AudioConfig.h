#pragma once

namespace kestu {

// The sample format every stage of audio capture and transcription works in: 16 kHz mono
// 32-bit float samples, nominally in -1.0...1.0 (no stage clamps them).
struct AudioConfig {
    AudioConfig() = delete;

    static constexpr double sampleRate = 16000.0;
    static constexpr int channelCount = 1;
    // Least number of new samples (one second) for which a chunk is released.
    static constexpr int minimumBufferSamples = 16000;
    // Most samples (two seconds) carried from one chunk into the next.
    static constexpr int overlapSampleCount = 32000;
};

} // namespace kestu
