#pragma once
#include "model/Error.h"

namespace kestu {

// A failure of the display server while listing or capturing windows.
class WindowSystemError : public Error {
public:
    enum class Code {
        noDisplay,     // no X display is reachable (none set, or a Wayland session without XWayland)
        captureFailed, // the server refused to hand over a window's pixels
    };

    explicit WindowSystemError(Code code, QString detail = {})
        : Error(descriptionFor(code), std::move(detail))
        , m_code(code)
    {
    }

    Code code() const { return m_code; }

    static QString descriptionFor(Code code)
    {
        switch (code) {
        case Code::noDisplay:
            return QStringLiteral("Windows can only be captured on an X11 display, and none is available.");
        case Code::captureFailed: return QStringLiteral("The window's picture could not be read from the display.");
        }
        return {};
    }

private:
    Code m_code;
};

} // namespace kestu
