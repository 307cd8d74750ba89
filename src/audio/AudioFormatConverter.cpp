#include "audio/AudioFormatConverter.h"

#include "audio/AudioConfig.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace kestu {

namespace {

constexpr std::uint32_t targetRate = static_cast<std::uint32_t>(AudioConfig::sampleRate);
// Rates whose phase count exceeds this use the nearest lower of this many phases; the timing
// error is then under 1/1024 of an input frame.
constexpr std::uint32_t maxRows = 1024;
// Filter design, relative to the lower of the two Nyquist frequencies: flat to 75 %, at least
// 50 dB down from 106 % on (so what folds back lands above 7.5 kHz at a 16 kHz output).
constexpr double passEdge = 0.75;
constexpr double stopEdge = 1.0625;
constexpr double attenuationDb = 50.0;

double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 64; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-12)
            break;
    }
    return sum;
}

using Vec4 = float __attribute__((vector_size(16)));
using Vec4i = int __attribute__((vector_size(16)));

inline Vec4 load4(const float* p)
{
    Vec4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

using Vec8 = float __attribute__((vector_size(32)));

// Dot product of two arrays whose length is a multiple of 16, with two independent sums so the
// additions need not wait on each other. On x86-64 a second build of it uses AVX2 where the
// processor has it (chosen once at load time).
#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
float dot(const float* x, const float* h, int n)
{
    Vec8 a = {};
    Vec8 b = {};
    for (int i = 0; i < n; i += 16) {
        Vec8 x0, x1, h0, h1;
        std::memcpy(&x0, x + i, sizeof x0);
        std::memcpy(&x1, x + i + 8, sizeof x1);
        std::memcpy(&h0, h + i, sizeof h0);
        std::memcpy(&h1, h + i + 8, sizeof h1);
        a += x0 * h0;
        b += x1 * h1;
    }
    const Vec8 s = a + b;
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

} // namespace

AudioFormatConverter::AudioFormatConverter(AudioStreamFormat source)
    : m_source(source)
{
    if (!m_source.isValid())
        m_source = {targetRate, 1};
    m_passThrough = (m_source.sampleRate == targetRate);
    if (m_passThrough)
        return;

    const std::uint32_t rate = m_source.sampleRate;
    const std::uint32_t g = std::gcd(rate, targetRate);
    m_stepDenominator = targetRate / g;
    m_stepWhole = (rate / g) / m_stepDenominator;
    m_stepRemainder = (rate / g) % m_stepDenominator;
    m_rows = std::min(m_stepDenominator, maxRows);

    const double nyquist = std::min(rate, targetRate) / 2.0;
    const double cutoff = (passEdge + stopEdge) / 2.0 * nyquist / rate;        // cycles per input frame
    const double transition = (stopEdge - passEdge) * nyquist / rate;
    const double beta = 0.5842 * std::pow(attenuationDb - 21.0, 0.4) + 0.07886 * (attenuationDb - 21.0);
    const double length = (attenuationDb - 7.95) / (14.36 * transition);
    m_taps = std::max(16, static_cast<int>(std::ceil(length / 16.0)) * 16);
    m_half = m_taps / 2;

    m_coefficients.assign(std::size_t(m_rows) * m_taps, 0.0f);
    const double i0Beta = besselI0(beta);
    for (std::uint32_t row = 0; row < m_rows; ++row) {
        const double phase = double(row) / m_rows;
        float* coefficients = &m_coefficients[std::size_t(row) * m_taps];
        double sum = 0.0;
        std::vector<double> values(m_taps);
        for (int j = 0; j < m_taps; ++j) {
            const double d = (j - m_half + 1) - phase;  // distance of tap j from the output position
            const double u = d / m_half;
            if (std::abs(u) > 1.0)
                continue;
            const double x = 2.0 * cutoff * d;
            const double sinc = (x == 0.0) ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
            const double window = besselI0(beta * std::sqrt(1.0 - u * u)) / i0Beta;
            values[j] = sinc * window;
            sum += values[j];
        }
        for (int j = 0; j < m_taps; ++j)
            coefficients[j] = static_cast<float>(values[j] / sum);  // unity gain at DC in every phase
    }

    // The frames before the first one count as silence.
    m_history.assign(std::size_t(m_half - 1), 0.0f);
    m_historyStart = -(m_half - 1);
}

void AudioFormatConverter::downmix(std::span<const float> interleaved, std::size_t frames)
{
    const std::size_t channels = m_source.channelCount;
    const std::size_t start = m_history.size();
    m_history.resize(start + frames);
    float* mono = m_history.data() + start;
    const float* in = interleaved.data();
    if (channels == 1) {
        std::memcpy(mono, in, frames * sizeof(float));
    } else if (channels == 2) {
        std::size_t i = 0;
        const Vec4 half = {0.5f, 0.5f, 0.5f, 0.5f};
        for (; i + 4 <= frames; i += 4) {
            const Vec4 first = load4(in + 2 * i);       // L0 R0 L1 R1
            const Vec4 second = load4(in + 2 * i + 4);  // L2 R2 L3 R3
            const Vec4 left = __builtin_shuffle(first, second, (Vec4i){0, 2, 4, 6});
            const Vec4 right = __builtin_shuffle(first, second, (Vec4i){1, 3, 5, 7});
            const Vec4 sum = (left + right) * half;
            std::memcpy(mono + i, &sum, sizeof sum);
        }
        for (; i < frames; ++i)
            mono[i] = (in[2 * i] + in[2 * i + 1]) * 0.5f;
    } else {
        const float scale = 1.0f / static_cast<float>(channels);
        for (std::size_t i = 0; i < frames; ++i) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c)
                sum += in[i * channels + c];
            mono[i] = sum * scale;
        }
    }
}

const float* AudioFormatConverter::coefficientRow(std::uint32_t phase) const
{
    const std::uint32_t row = (m_rows == m_stepDenominator)
        ? phase
        : static_cast<std::uint32_t>(std::uint64_t(phase) * m_rows / m_stepDenominator);
    return &m_coefficients[std::size_t(row) * m_taps];
}

void AudioFormatConverter::convert(std::span<const float> interleaved, std::vector<float>& out)
{
    const std::size_t frames = interleaved.size() / m_source.channelCount;
    if (frames == 0)
        return;
    downmix(interleaved, frames);

    if (m_passThrough) {
        out.insert(out.end(), m_history.begin(), m_history.end());
        m_history.clear();
        return;
    }

    const std::int64_t available = m_historyStart + std::int64_t(m_history.size());
    const std::int64_t lead = m_half - 1;  // frames before the output position that a row reads
    while (m_nextIndex - lead + m_taps <= available) {
        const float* x = m_history.data() + (m_nextIndex - lead - m_historyStart);
        out.push_back(dot(x, coefficientRow(m_nextPhase), m_taps));
        m_nextIndex += m_stepWhole;
        m_nextPhase += m_stepRemainder;
        if (m_nextPhase >= m_stepDenominator) {
            m_nextPhase -= m_stepDenominator;
            ++m_nextIndex;
        }
    }

    // Drop the input no later output reads.
    const std::int64_t keepFrom = m_nextIndex - lead;
    const std::size_t drop = static_cast<std::size_t>(
        std::clamp<std::int64_t>(keepFrom - m_historyStart, 0, std::int64_t(m_history.size())));
    if (drop > 0) {
        m_history.erase(m_history.begin(), m_history.begin() + static_cast<std::ptrdiff_t>(drop));
        m_historyStart += std::int64_t(drop);
    }
}

} // namespace kestu
