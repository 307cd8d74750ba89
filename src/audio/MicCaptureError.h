#pragma once
#include "core/Error.h"

namespace kestu {

// The cases of MicCaptureError (also MicCaptureError::Code).
enum class MicCaptureErrorCode {
    noMicAvailable,
    permissionDenied,
    formatConversionFailed,
};

// Why microphone capture could not start. Only noMicAvailable is raised; the other cases are
// kept for callers that report them.
class MicCaptureError : public CodedError<MicCaptureError, MicCaptureErrorCode> {
public:
    using CodedError::CodedError;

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
};

} // namespace kestu
