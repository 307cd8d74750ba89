#pragma once
#include "core/Error.h"

namespace kestu {

// The cases of SpeechEngineError (also SpeechEngineError::Code).
enum class SpeechEngineErrorCode {
    unknownModel,
    modelDownloadFailed,
    modelDamaged,
    modelLoadFailed,
    transcriptionFailed,
};

// A failure of the on-device speech engine: fetching, checking or loading a model, or decoding.
class SpeechEngineError : public CodedError<SpeechEngineError, SpeechEngineErrorCode> {
public:
    using CodedError::CodedError;

    static QString descriptionFor(Code code)
    {
        switch (code) {
        case Code::unknownModel: return QStringLiteral("The speech model name is not known.");
        case Code::modelDownloadFailed: return QStringLiteral("The speech model could not be downloaded.");
        case Code::modelDamaged: return QStringLiteral("The speech model file is damaged.");
        case Code::modelLoadFailed: return QStringLiteral("The speech model could not be loaded.");
        case Code::transcriptionFailed: return QStringLiteral("The speech engine could not transcribe the audio.");
        }
        return {};
    }
};

} // namespace kestu
