/*
 * Pairs each kind of speech engine failure with a fixed, user-readable sentence, which the base
 * Error receives together with an optional detail, while the code is kept so that a handler can
 * branch on it.
 */
#pragma once
#include "model/Error.h"

namespace kestu {

// A failure of the on-device speech engine: fetching, checking or loading a model, or decoding.
class SpeechEngineError : public Error {
public:
    enum class Code {
        unknownModel,
        modelDownloadFailed,
        modelDamaged,
        modelLoadFailed,
        transcriptionFailed,
    };

    explicit SpeechEngineError(Code code, QString detail = {})
        : Error(descriptionFor(code), std::move(detail))
        , m_code(code)
    {
    }

    Code code() const { return m_code; }

    // Static because the constructor calls it for the base class, before m_code is set; the empty
    // return is reached only by a value outside the enumerators.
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

private:
    Code m_code;
};

} // namespace kestu
