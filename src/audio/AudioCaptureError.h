#pragma once
#include "model/Error.h"

namespace kestu {

// Why system-audio capture could not start. What decides that here is whether the audio server
// can be reached and has an output device whose monitor can be recorded.
class AudioCaptureError : public Error {
public:
    enum class Code {
        noDisplayFound,    // the server has no output device, so there is nothing to record
        permissionDenied,  // the audio server cannot be reached
    };

    explicit AudioCaptureError(Code code, QString detail = {})
        : Error(descriptionFor(code), std::move(detail))
        , m_code(code)
    {
    }

    Code code() const { return m_code; }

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

private:
    Code m_code;
};

} // namespace kestu
