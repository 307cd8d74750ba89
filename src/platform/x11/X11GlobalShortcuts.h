#pragma once
#include "platform/x11/GlobalShortcuts.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

struct xcb_connection_t;
typedef struct _XCBKeySymbols xcb_key_symbols_t;

namespace kestu {

// GlobalShortcuts on X11, over Qt's own connection to the display.
//
// A combination is held by passive key grabs on every root window (xcb_grab_key, owner_events
// 0, so the release also comes here whatever has the focus), once for its modifiers alone and
// once with each of Caps Lock, Num Lock (Mod2) and both, so the lock keys do not matter. The key
// is looked up as a keysym and grabbed on every keycode that produces it in the current keymap;
// after a keymap change (core MappingNotify, or XKB map and new-keyboard notices) everything is
// grabbed again. XKB detectable auto-repeat is asked for, so a held key sends one release; a
// native event filter marks a combination down on its press and fires on the release of that
// key (repeated presses in between are ignored).
//
// Without an X11 display (Wayland without XWayland, the offscreen platform) nothing is held:
// isAvailable() is false and setShortcut() throws ShortcutError(noX11Display). Under a Wayland
// session with XWayland, X grabs see only the keys typed into X11 applications.
class X11GlobalShortcuts final : public GlobalShortcuts, private QAbstractNativeEventFilter {
public:
    // Over the connection of the running Qt application (none under other platforms).
    X11GlobalShortcuts();
    // Over a given connection; null means no display.
    explicit X11GlobalShortcuts(xcb_connection_t* connection);
    ~X11GlobalShortcuts() override;

    X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
    X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

    bool isAvailable() const override { return m_connection != nullptr; }
    void setShortcut(Id id, QKeyCombination combination) override;
    void removeShortcut(Id id) override;
    void setSuspended(bool suspended) override;

    // Qt's connection to the X display, or null when the application does not run on X11.
    static xcb_connection_t* qtConnection();

    // The X keysym of a Qt key, or nothing for keys that have none (modifier keys alone, unknown
    // keys). Letters map to their lower-case keysym, as X names the key itself.
    static std::optional<std::uint32_t> keysym(Qt::Key key);
    // The X modifier mask of Shift, Ctrl, Alt (Mod1) and Meta/Super (Mod4); others are ignored.
    static std::uint16_t modifierMask(Qt::KeyboardModifiers modifiers);

private:
    struct Entry {
        QKeyCombination combination;
        std::optional<std::uint32_t> keysym;
        std::uint16_t modifiers = 0;
        std::vector<std::uint8_t> keycodes; // the keycodes grabbed (or to grab) for the keysym
        bool held = false;                  // the grabs are in place
        bool failed = false;                // the last grab attempt was refused
        bool down = false;                  // its press was seen, its release not yet
    };

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    void enableDetectableAutoRepeat();
    std::vector<std::uint8_t> keycodesFor(std::optional<std::uint32_t> keysym) const;
    // Grabs every variant on every root; on any refusal releases what it grabbed (keeping what
    // other entries hold) and returns false.
    bool grab(const std::vector<std::uint8_t>& keycodes, std::uint16_t modifiers, std::optional<Id> owner);
    // Releases every variant not also held by another entry than `owner`.
    void ungrab(const std::vector<std::uint8_t>& keycodes, std::uint16_t modifiers, std::optional<Id> owner);
    bool heldByOther(std::optional<Id> owner, std::uint8_t keycode, std::uint16_t modifiers) const;
    void holdAll();
    void releaseAll();
    void keymapChanged();
    void reportStatus(Id id, std::optional<ShortcutError> error);
    void fire(Id id);

    xcb_connection_t* m_connection = nullptr;
    xcb_key_symbols_t* m_keySymbols = nullptr;
    std::vector<std::uint32_t> m_roots;
    std::uint8_t m_xkbFirstEvent = 0; // 0 when the server has no XKB
    std::map<Id, Entry> m_entries;
    bool m_suspended = false;
    QObject m_receiver; // context of the posted activations; they are dropped once it is gone
};

} // namespace kestu
