#pragma once
#include "core/Error.h"

namespace kestu {

// The cases of AudioCaptureError (also AudioCaptureError::Code).
enum class AudioCaptureErrorCode {
    noDisplayFound,    // the server has no output device, so there is nothing to record
    permissionDenied,  // the audio server cannot be reached
};

// Why system-audio capture could not start. What decides that here is whether the audio server
// can be reached and has an output device whose monitor can be recorded.
class AudioCaptureError : public CodedError<AudioCaptureError, AudioCaptureErrorCode> {
public:
    using CodedError::CodedError;

    static QString descriptionFor(Code code)
    {
        switch (code) {
        case Code::noDisplayFound:
            return QStringLiteral("No audio output found for system-audio capture");
        case Code::permissionDenied:
            return QStringLiteral("System-audio recording needs a running audio server.\n\n"
                                  "Check that PulseAudio or PipeWire (with its PulseAudio service) is running for your user.\n\n"
                                  "Then start the session again.");
        }
        return {};
    }
};

} // namespace kestu
