#pragma once
#include <QString>

#include <span>

namespace kestu {

// Writing samples to a file, for looking at captured audio by hand.
class AudioConverter {
public:
    AudioConverter() = delete;

    // Writes the samples as a 16 kHz mono WAV file of 32-bit little-endian floats (a 44-byte
    // header, then the samples), built in memory and written by atomic replacement to the file at
    // `path` (a plain path; its folder must exist). Throws FileError(cannotWrite) when the file
    // cannot be written or when the samples do not fit the format's 32-bit size fields.
    static void writeWAV(std::span<const float> samples, const QString& path);
};

} // namespace kestu
