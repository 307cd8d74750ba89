#pragma once
#include "model/Error.h"

namespace kestu {

// Why microphone capture could not start. Only noMicAvailable is raised; the other cases are
// kept for callers that report them.
class MicCaptureError : public Error {
public:
    enum class Code {
        noMicAvailable,
        permissionDenied,
        formatConversionFailed,
    };

    explicit MicCaptureError(Code code, QString detail = {})
        : Error(descriptionFor(code), std::move(detail))
        , m_code(code)
    {
    }

    Code code() const { return m_code; }

    static QString descriptionFor(Code code)
    {
        switch (code) {
        case Code::noMicAvailable:
            return QStringLiteral("No microphone found");
        case Code::permissionDenied:
            return QStringLiteral("Microphone recording needs a running audio server.\n\n"
                                  "Check that PulseAudio or PipeWire (with its PulseAudio service) is running for your user.\n\n"
                                  "Then start the session again.");
        case Code::formatConversionFailed:
            return QStringLiteral("Failed to configure audio format conversion for microphone");
        }
        return {};
    }

private:
    Code m_code;
};

} // namespace kestu
