#pragma once
#include "platform/x11/ShortcutError.h"

#include <QKeyCombination>

#include <functional>
#include <optional>

namespace kestu {

// System-wide key combinations: a combination held here fires whichever application has the
// keyboard focus, and that application does not receive it. Each combination is held under an
// id of the caller's choosing. Lives on the UI thread.
class GlobalShortcuts {
public:
    using Id = int;

    virtual ~GlobalShortcuts() = default;

    // Whether global shortcuts can work here at all (an X11 display).
    virtual bool isAvailable() const = 0;

    // Holds `combination` for `id`, replacing what `id` held before. Throws ShortcutError
    // (combinationTaken, noX11Display); `id` then keeps what it held. Works while suspended too:
    // the combination is tried, then held once the suspension ends.
    virtual void setShortcut(Id id, QKeyCombination combination) = 0;
    // Releases what `id` holds; nothing when it holds nothing.
    virtual void removeShortcut(Id id) = 0;

    // While suspended no combination is held, so they reach the focused window as plain keys
    // (a shortcut recorder must see them). Ending the suspension holds them all again.
    virtual void setSuspended(bool suspended) = 0;

    // Called on the UI thread when the keys of `id` are released after being pressed together,
    // once per press however long the keys are held; never from inside the event handling.
    std::function<void(Id id)> onActivated;
    // Called on the UI thread when a shortcut held before could not be held again after the
    // keyboard changed (or could be held again): the error, or nothing when it is held.
    std::function<void(Id id, std::optional<ShortcutError> error)> onStatusChanged;
};

} // namespace kestu
