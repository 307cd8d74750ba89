#pragma once
#include <QString>

#include <cstdint>

namespace kestu {

// Structural check of a ggml whisper model file before whisper.cpp sees it. whisper.cpp trusts
// its input: several malformed files abort or crash the whole process instead of failing the
// load (a vocabulary without the " " token, an all-F32 model, an unknown tensor type, more than
// four dimensions, a language count it has no names for, a file without tensors is even
// accepted with uninitialised weights). This reads the header, the mel filters, the vocabulary
// and every tensor record and accepts exactly the files whose every tensor whisper.cpp expects
// is present once, with the shape and size it expects, up to the end of the file.
class WhisperModelFile {
public:
    struct Header {
        std::int32_t nVocab = 0;
        std::int32_t nAudioCtx = 0;
        std::int32_t nAudioState = 0;
        std::int32_t nAudioHead = 0;
        std::int32_t nAudioLayer = 0;
        std::int32_t nTextCtx = 0;
        std::int32_t nTextState = 0;
        std::int32_t nTextHead = 0;
        std::int32_t nTextLayer = 0;
        std::int32_t nMels = 0;
        std::int32_t ftype = 0;
    };

    // Returns the header of a sound file; throws SpeechEngineError(modelDamaged) naming the
    // first fault found, or FileError when the file cannot be read (also when it is not a
    // regular file: see FileIO::openForReading).
    static Header validate(const QString& path);
};

} // namespace kestu
