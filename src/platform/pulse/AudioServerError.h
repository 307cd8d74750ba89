#pragma once
#include "core/Error.h"

namespace kestu {

// The cases of AudioServerError (also AudioServerError::Code).
enum class AudioServerErrorCode {
    unreachable,   // no server answered, or the connection was lost
    noSuchDevice,  // the named device does not exist
    failed,        // the server refused or failed a request
    timedOut,      // the server did not answer in time
};

// A failure reported by the audio server (PulseAudio, or PipeWire's PulseAudio service) or in
// talking to it. The detail holds the server's own message.
class AudioServerError : public CodedError<AudioServerError, AudioServerErrorCode> {
public:
    using CodedError::CodedError;

    static QString descriptionFor(Code code)
    {
        switch (code) {
        case Code::unreachable: return QStringLiteral("The audio server could not be reached.");
        case Code::noSuchDevice: return QStringLiteral("The audio device does not exist.");
        case Code::failed: return QStringLiteral("The audio server reported an error.");
        case Code::timedOut: return QStringLiteral("The audio server did not answer in time.");
        }
        return {};
    }
};

} // namespace kestu
