/*
 * Lays out a complete WAV image in one byte buffer, header fields at fixed offsets and then the
 * samples, and hands it to FileIO in a single call.
 */
#include "audio/AudioConverter.h"

#include "audio/AudioConfig.h"
#include "core/FileError.h"
#include "core/FileIO.h"

#include <QByteArray>
#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <limits>

namespace kestu {

namespace {

void putU32(char* at, std::uint32_t value) { qToLittleEndian(value, at); }
void putU16(char* at, std::uint16_t value) { qToLittleEndian(value, at); }

} // namespace

void AudioConverter::writeWAV(std::span<const float> samples, const QString& path)
{
    constexpr std::uint64_t headerSize = 44;
    constexpr std::uint32_t sampleRate = static_cast<std::uint32_t>(AudioConfig::sampleRate);
    const std::uint64_t dataSize = std::uint64_t(samples.size()) * sizeof(float);
    // The RIFF size leaves out its own tag and size field, so it is 44 - 8 = 36 plus the data.
    // Summing in 64 bits keeps the check from wrapping and makes the narrowing casts below
    // lossless; the limit is 1073741814 samples.
    if (36 + dataSize > std::numeric_limits<std::uint32_t>::max())
        throw FileError(FileError::Code::cannotWrite, path, QStringLiteral("too many samples for a WAV file"));

    // Uninitialized, so the writes below must cover every byte: the fields fill 0 to 43 without a
    // gap, the loop the rest.
    QByteArray bytes(static_cast<qsizetype>(headerSize + dataSize), Qt::Uninitialized);
    char* out = bytes.data();
    std::memcpy(out + 0, "RIFF", 4);
    putU32(out + 4, static_cast<std::uint32_t>(36 + dataSize));
    std::memcpy(out + 8, "WAVE", 4);
    std::memcpy(out + 12, "fmt ", 4);
    putU32(out + 16, 16);                // format chunk size
    putU16(out + 20, 3);                 // IEEE float
    putU16(out + 22, 1);                 // channels
    putU32(out + 24, sampleRate);
    putU32(out + 28, sampleRate * 4);    // bytes per second
    putU16(out + 32, 4);                 // bytes per sample frame
    putU16(out + 34, 32);                // bits per sample
    std::memcpy(out + 36, "data", 4);
    putU32(out + 40, static_cast<std::uint32_t>(dataSize));

    char* data = out + headerSize;
    for (const float sample : samples) {
        std::uint32_t bits;
        // Copies the bit pattern, not the value: 1.0f becomes 0x3F800000, stored as 00 00 80 3F.
        std::memcpy(&bits, &sample, sizeof bits);
        putU32(data, bits);
        data += 4;
    }
    FileIO::writeAtomically(path, bytes);
}

} // namespace kestu
