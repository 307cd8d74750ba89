#pragma once
#include "platform/pulse/AudioStreamFormat.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kestu {

// Converts captured audio of one source format (interleaved float frames of any rate and channel
// count) to the 16 kHz mono samples of AudioConfig: the channels are averaged, then the rate is
// changed by a band-limited (Kaiser-windowed sinc, polyphase) resampler.
//
// The converter keeps the tail of its input between calls, so a stream cut into blocks of any
// length, down to a single frame, gives exactly the samples the whole stream gives in one block:
// nothing is lost or repeated at block edges. Each output sample needs a few milliseconds of
// input after it, so a block's last samples come out with the next block. Not thread-safe: one
// converter serves one capture thread.
class AudioFormatConverter {
public:
    explicit AudioFormatConverter(AudioStreamFormat source);

    AudioStreamFormat sourceFormat() const { return m_source; }

    // Appends to `out` the output samples the given frames complete. A trailing partial frame
    // (fewer samples than channels) is ignored.
    void convert(std::span<const float> interleaved, std::vector<float>& out);

private:
    void downmix(std::span<const float> interleaved, std::size_t frames);
    const float* coefficientRow(std::uint32_t phase) const;

    AudioStreamFormat m_source;
    bool m_passThrough = false;

    // Resampling: output n lies at input position n * rate / 16000, kept exactly as the whole
    // part m_nextIndex and the remainder m_nextPhase / m_stepDenominator; each output advances it
    // by m_stepWhole + m_stepRemainder / m_stepDenominator input frames.
    std::uint32_t m_stepDenominator = 1;
    std::uint32_t m_stepWhole = 1;
    std::uint32_t m_stepRemainder = 0;
    std::uint32_t m_rows = 1;             // coefficient rows (phases) in the table
    int m_taps = 0;                       // coefficients per row, a multiple of 16
    int m_half = 0;                       // half the filter's true length
    std::vector<float> m_coefficients;    // m_rows x m_taps

    std::vector<float> m_history;         // mono input; m_history[0] is input frame m_historyStart
    std::int64_t m_historyStart = 0;
    std::int64_t m_nextIndex = 0;
    std::uint32_t m_nextPhase = 0;
};

} // namespace kestu
