#pragma once
#include "core/Error.h"

namespace kestu {

// The cases of WindowSystemError (also WindowSystemError::Code).
enum class WindowSystemErrorCode {
    noDisplay,     // no X display is reachable (none set, or a Wayland session without XWayland)
    captureFailed, // the server refused to hand over a window's pixels
};

// A failure of the display server while listing or capturing windows.
class WindowSystemError : public CodedError<WindowSystemError, WindowSystemErrorCode> {
public:
    using CodedError::CodedError;

    static QString descriptionFor(Code code)
    {
        switch (code) {
        case Code::noDisplay:
            return QStringLiteral("Windows can only be captured on an X11 display, and none is available.");
        case Code::captureFailed: return QStringLiteral("The window's picture could not be read from the display.");
        }
        return {};
    }
};

} // namespace kestu
