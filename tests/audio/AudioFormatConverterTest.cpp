/*
 * Checks the converter that turns interleaved audio of any tested rate and channel count into 16
 * kHz mono. Most tests feed it generated sines and compare the result with the ideal signal or
 * with a level limit. The last one feeds the same input whole and in random pieces, which must
 * give identical output because the converter carries its state from one call to the next.
 */
#include "audio/AudioFormatConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace kestu;

namespace {

// `seconds` of a sine at `frequency`, the same on every channel, interleaved.
std::vector<float> sine(double frequency, AudioStreamFormat format, double seconds, float amplitude = 0.5f)
{
    // A frame is one sample for each channel, so the vector holds frames * channelCount values.
    const std::size_t frames = std::size_t(seconds * format.sampleRate);
    std::vector<float> samples(frames * format.channelCount);
    for (std::size_t i = 0; i < frames; ++i) {
        const float value = amplitude * float(std::sin(2 * M_PI * frequency * double(i) / format.sampleRate));
        for (std::uint32_t c = 0; c < format.channelCount; ++c)
            samples[i * format.channelCount + c] = value;
    }
    return samples;
}

// Converts everything in one call and does not flush, so samples the filter still holds back are
// missing from the result.
std::vector<float> convertAll(AudioStreamFormat format, const std::vector<float>& input)
{
    AudioFormatConverter converter(format);
    std::vector<float> out;
    converter.convert(input, out);
    return out;
}

float rms(std::span<const float> samples)
{
    // Summed in double so that rounding does not build up over thousands of squares.
    double sum = 0;
    for (const float s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0.0f : float(std::sqrt(sum / samples.size()));
}

TEST(AudioFormatConverterTest, ResamplesCommonRatesTo16kHzWithoutDistortingSpeechFrequencies)
{
    struct Case {
        AudioStreamFormat format;
        double frequency;
    };
    // Every tone lies below 8 kHz and below half its input rate, so it must survive. The rates
    // cover whole and fractional ratios, upsampling from 8 kHz, and 16 kHz, where only the
    // channels are mixed.
    const std::vector<Case> cases{
        {{48000, 2}, 1000}, {{48000, 1}, 5500}, {{44100, 2}, 440}, {{44100, 1}, 3000},
        {{96000, 2}, 2500}, {{22050, 1}, 1200}, {{8000, 1}, 700},  {{16000, 2}, 1000},
    };
    for (const Case& c : cases) {
        const std::vector<float> out = convertAll(c.format, sine(c.frequency, c.format, 1.0));
        // As many samples as one second at 16 kHz, less what the filter still holds back.
        EXPECT_GE(out.size(), 15900u) << c.format.sampleRate;
        EXPECT_LE(out.size(), 16000u) << c.format.sampleRate;
        // Past the start-up, every sample matches the ideal 16 kHz sine (in time, no delay).
        float worst = 0;
        for (std::size_t n = 100; n < out.size(); ++n) {
            // Uses the same index n with no offset, so a delay would show: one sample late at 1000
            // Hz is already an error of up to about 0.2, against a limit of 0.01.
            const float ideal = 0.5f * float(std::sin(2 * M_PI * c.frequency * double(n) / 16000.0));
            worst = std::max(worst, std::abs(out[n] - ideal));
        }
        EXPECT_LT(worst, 0.01f) << c.format.sampleRate << " Hz, " << c.frequency << " Hz tone";
    }
}

TEST(AudioFormatConverterTest, KeepsFrequenciesAbove8kHzFromFoldingBack)
{
    for (const AudioStreamFormat format : {AudioStreamFormat{48000, 2}, AudioStreamFormat{44100, 1}}) {
        // Without a filter these would fold to 7400, 6000 and 1000 Hz, inside the speech range.
        for (const double frequency : {8600.0, 10000.0, 15000.0}) {
            const std::vector<float> out = convertAll(format, sine(frequency, format, 1.0));
            // Skips the filter's start-up, where the sudden onset of the tone could raise the
            // level.
            const float level = rms(std::span<const float>(out).subspan(200));
            // The level is relative to the input sine's rms, 0.5 / sqrt(2) = 0.354; -45 dB leaves
            // at most about 0.002.
            EXPECT_LT(20 * std::log10(level / (0.5f / std::sqrt(2.0f))), -45.0)
                << format.sampleRate << " Hz, " << frequency << " Hz tone";
        }
    }
}

TEST(AudioFormatConverterTest, AveragesTheChannels)
{
    // At 16 kHz no resampling is needed, so the average stands alone: (0.3 - 0.3 + 0.6) / 3 = 0.2,
    // and both frames come out at once.
    const AudioStreamFormat format{16000, 3};
    const std::vector<float> input{0.3f, -0.3f, 0.6f, 1.0f, 1.0f, 1.0f};
    const std::vector<float> out = convertAll(format, input);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FLOAT_EQ(out[0], 0.2f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
}

TEST(AudioFormatConverterTest, BlocksOfAnyLengthGiveTheSameSamplesAsOneBlock)
{
    // A fixed seed repeats the same noise and block lengths on every run.
    std::mt19937 random(7);
    for (const AudioStreamFormat format : {AudioStreamFormat{48000, 2}, AudioStreamFormat{44100, 1},
                                           AudioStreamFormat{8000, 1}, AudioStreamFormat{16000, 1}}) {
        std::vector<float> input = sine(440, format, 0.5);
        std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
        // Noise is drawn for each value separately, so the channels differ and a shifted or
        // swapped sample cannot go unnoticed as it might in a pure sine.
        for (float& s : input)
            s += noise(random);
        const std::vector<float> whole = convertAll(format, input);

        // Blocks down to a single frame (2 frames at 48 kHz complete no output sample yet).
        AudioFormatConverter converter(format);
        std::vector<float> pieces;
        std::uniform_int_distribution<std::size_t> length(1, 1500);
        // `at` counts single values, not frames, and always stays on a frame boundary.
        for (std::size_t at = 0; at < input.size();) {
            // A first draw divisible by 7 forces a one-frame block; otherwise a second draw gives
            // 1 to 1500 frames. The cap at the remaining frames ends the last block exactly at the
            // end of the input.
            const std::size_t frames = std::min(length(random) % 7 == 0 ? 1 : length(random),
                                                (input.size() - at) / format.channelCount);
            const std::size_t n = frames * format.channelCount;
            converter.convert(std::span<const float>(input).subspan(at, n), pieces);
            at += n;
        }
        // Compared without tolerance: block borders may not change even the rounding of a sample.
        EXPECT_EQ(pieces, whole) << format.sampleRate << " Hz";
    }
}

} // namespace
