#pragma once
#include "model/Error.h"

namespace kestu {

// A failure of a transcription request that is not the speech engine's own.
class TranscriptionError : public Error {
public:
    enum class Code {
        modelNotLoaded,
    };

    explicit TranscriptionError(Code code, QString detail = {})
        : Error(descriptionFor(code), std::move(detail))
        , m_code(code)
    {
    }

    Code code() const { return m_code; }

    static QString descriptionFor(Code code)
    {
        switch (code) {
        case Code::modelNotLoaded: return QStringLiteral("The speech recognition model failed to load.");
        }
        return {};
    }

private:
    Code m_code;
};

} // namespace kestu
