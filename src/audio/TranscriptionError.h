#pragma once
#include "core/Error.h"

namespace kestu {

// The cases of TranscriptionError (also TranscriptionError::Code).
enum class TranscriptionErrorCode {
    modelNotLoaded,
};

// A failure of a transcription request that is not the speech engine's own.
class TranscriptionError : public CodedError<TranscriptionError, TranscriptionErrorCode> {
public:
    using CodedError::CodedError;

    static QString descriptionFor(Code code)
    {
        switch (code) {
        case Code::modelNotLoaded: return QStringLiteral("The speech recognition model failed to load.");
        }
        return {};
    }
};

} // namespace kestu
