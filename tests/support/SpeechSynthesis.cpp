/*
 * Turns text into 16 kHz samples by running espeak-ng and converting the WAV it writes to standard
 * output. spokenSamples16k() waits for the process and passes its output to decodeWav(), which
 * also reports the source rate, then interpolates to the target rate. A failed run or an unusable
 * WAV gives an empty vector.
 */
#include "support/SpeechSynthesis.h"

#include <QProcess>
#include <QtEndian>

#include <algorithm>
#include <cstdint>

namespace kestu::test {

namespace {

// 16-bit PCM WAV to floats at its own rate. espeak-ng writing to a pipe cannot fill in the
// chunk sizes, so a data chunk runs to the end of the bytes at most.
std::vector<float> decodeWav(const QByteArray& wav, int& rate)
{
    std::vector<float> samples;
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return samples;
    int channels = 0, bits = 0;
    qsizetype pos = 12;
    while (pos + 8 <= wav.size()) {
        const QByteArray id = wav.mid(pos, 4);
        const quint32 size = qFromLittleEndian<quint32>(wav.constData() + pos + 4);
        const char* body = wav.constData() + pos + 8;
        const qsizetype available = wav.size() - pos - 8;
        if (id == "fmt " && available >= 16) {
            channels = qFromLittleEndian<quint16>(body + 2);
            rate = static_cast<int>(qFromLittleEndian<quint32>(body + 4));
            bits = qFromLittleEndian<quint16>(body + 14);
        } else if (id == "data") {
            // The format chunk has to come before the data; otherwise channels is still 0 and
            // nothing is decoded.
            if (channels < 1 || bits != 16)
                return samples;
            const qsizetype bytes = std::min<qsizetype>(size, available);
            const qsizetype frames = bytes / (2 * channels);
            samples.reserve(frames);
            // Keeps the first channel only. Dividing by 32768 maps -32768 to -1 and 32767 to just
            // under 1.
            for (qsizetype f = 0; f < frames; ++f)
                samples.push_back(qFromLittleEndian<qint16>(body + f * 2 * channels) / 32768.0f);
            return samples;
        }
        // Chunks are padded to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
        pos += 8 + qsizetype(size) + (size & 1);
    }
    return samples;
}

} // namespace

std::vector<float> spokenSamples16k(const QString& text)
{
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("--stdout"), QStringLiteral("-v"), QStringLiteral("en"), text});
    if (!espeak.waitForFinished(30000) || espeak.exitStatus() != QProcess::NormalExit || espeak.exitCode() != 0)
        return {};
    int rate = 0;
    const std::vector<float> source = decodeWav(espeak.readAllStandardOutput(), rate);
    if (source.empty() || rate <= 0)
        return {};
    // Linear resampling to 16 kHz is plenty for test input.
    const double step = double(rate) / 16000.0;
    std::vector<float> out;
    // From 22050 Hz the step is about 1.378, so the second output sample is 0.622 of source[1]
    // plus 0.378 of source[2]. The t + 1 bound keeps source[i + 1] in range.
    for (double t = 0; t + 1 < double(source.size()); t += step) {
        const auto i = static_cast<std::size_t>(t);
        const float frac = static_cast<float>(t - double(i));
        out.push_back(source[i] * (1 - frac) + source[i + 1] * frac);
    }
    return out;
}

} // namespace kestu::test
