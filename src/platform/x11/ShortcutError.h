#pragma once
#include "core/Error.h"

namespace kestu {

// The cases of ShortcutError (also ShortcutError::Code).
enum class ShortcutErrorCode {
    combinationTaken, // another X client holds a grab on the same keys and modifiers
    noX11Display,     // the application does not run on an X11 display (Wayland, offscreen)
};

// Why a global shortcut cannot be held. The sentences are the ones the shortcut recorder shows.
class ShortcutError : public CodedError<ShortcutError, ShortcutErrorCode> {
public:
    using CodedError::CodedError;

    static QString descriptionFor(Code code)
    {
        switch (code) {
        case Code::combinationTaken: return QStringLiteral("Another application uses this shortcut.");
        case Code::noX11Display: return QStringLiteral("Global shortcuts need an X11 session.");
        }
        return {};
    }
};

} // namespace kestu
