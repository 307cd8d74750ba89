/*
 * Turns key combinations into passive X grabs, and the key events those grabs deliver into queued
 * callbacks. setShortcut() goes from Qt key to keysym to keycodes, grabs them and records the
 * result in m_entries, which the event filter searches for each key event on a root window. An
 * entry's held flag says that its grabs are in place; grab() and ungrab() consult it through
 * heldByOther(), so that entries sharing a key do not release each other's grabs, and it must
 * change in step with the requests. Suspension and keymap changes both work through releaseAll()
 * and holdAll().
 */
#include "platform/x11/X11GlobalShortcuts.h"

#include "core/LogCategories.h"

#include <QChar>
#include <QDebug>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMetaObject>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names a struct member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace kestu {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template<typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// The modifiers that count when a press is compared with an entry. The state of a key event also
// carries lock keys and pointer buttons, which this mask removes.
constexpr std::uint16_t kRelevantModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
// Caps Lock and Num Lock (Mod2 on every common keymap) must not stop a shortcut.
constexpr std::array<std::uint16_t, 4> kLockVariants = {
    0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

} // namespace

xcb_connection_t* X11GlobalShortcuts::qtConnection()
{
    auto* app = qGuiApp;
    if (!app)
        return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    // Under the offscreen platform the interface exists but has no connection.
    return x11 ? x11->connection() : nullptr;
}

X11GlobalShortcuts::X11GlobalShortcuts()
    : X11GlobalShortcuts(qtConnection())
{
}

// A connection that is already in error counts as no display, so a null m_connection is the one
// test the other methods need. The connection must outlive this object, because the destructor
// still sends requests on it.
X11GlobalShortcuts::X11GlobalShortcuts(xcb_connection_t* connection)
    : m_connection(connection && !xcb_connection_has_error(connection) ? connection : nullptr)
{
    if (!m_connection)
        return;
    m_keySymbols = xcb_key_symbols_alloc(m_connection);
    // A grab applies to one root window, so the roots of all screens are collected. grab(),
    // ungrab() and the event filter walk this list.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(m_connection)); it.rem; xcb_screen_next(&it))
        m_roots.push_back(it.data->root);
    enableDetectableAutoRepeat();
    // Events arrive only through this filter, so the application object has to exist before a
    // shortcut can fire.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installNativeEventFilter(this);
}

X11GlobalShortcuts::~X11GlobalShortcuts()
{
    if (!m_connection)
        return;
    // The filter goes first, so no event can reach the entries while they are being released.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
    releaseAll();
    xcb_flush(m_connection);
    xcb_key_symbols_free(m_keySymbols);
}

void X11GlobalShortcuts::enableDetectableAutoRepeat()
{
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(m_connection, &xcb_xkb_id);
    if (!xkb || !xkb->present) {
        qCWarning(lcDesktop, "Global shortcuts: the X server has no XKB; a held shortcut may fire more than once");
        return;
    }
    // The server assigns extension event numbers at run time. The number is stored before the
    // steps below, so keyboard notices are still recognised when one of them fails.
    m_xkbFirstEvent = xkb->first_event;
    // XKB requests are only accepted from a client that has first agreed on a version with the
    // server.
    Owned<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
        m_connection, xcb_xkb_use_extension(m_connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    if (!use || !use->supported) {
        qCWarning(lcDesktop, "Global shortcuts: XKB could not be used; a held shortcut may fire more than once");
        return;
    }
    // Without this a held key sends release and press pairs, and every release would fire.
    const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    // The flag is passed twice: once as the bit to change and once as its new value. The reply
    // shows which flags are really set, so it is checked as well as the request.
    Owned<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        m_connection,
        xcb_xkb_per_client_flags(m_connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
    if (!flags || !(flags->value & flag))
        qCWarning(lcDesktop, "Global shortcuts: detectable auto-repeat is not supported; a held shortcut may fire more than once");
}

std::optional<std::uint32_t> X11GlobalShortcuts::keysym(Qt::Key key)
{
    const int k = int(key);
    // Has to come before the ASCII range, which includes A to Z and would return the upper-case
    // code. Key_K (0x4b) becomes 'k' (0x6b).
    if (k >= Qt::Key_A && k <= Qt::Key_Z)
        return std::uint32_t(k - Qt::Key_A + 'a');
    if (k >= Qt::Key_Space && k <= Qt::Key_AsciiTilde)
        return std::uint32_t(k);  // printable ASCII: the keysym is the character
    if (k >= Qt::Key_nobreakspace && k <= Qt::Key_ydiaeresis) {
        // Latin-1: Qt names letters by their upper case, X by the lower case.
        const QChar c{char16_t(k)};
        // Key_Agrave (0xc0) becomes 0xe0. Signs without case, such as the multiplication sign
        // (0xd7), and the sharp s (0xdf) are not upper case and keep their code.
        return std::uint32_t(c.isUpper() ? c.toLower().unicode() : k);
    }
    // Function keys are numbered without gaps on both sides: F1 gives 0xffbe and F12 gives 0xffbe
    // + 11 = 0xffc9.
    if (k >= Qt::Key_F1 && k <= Qt::Key_F35)
        return std::uint32_t(0xffbe + (k - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Escape: return 0xff1b;
    // Qt reports Shift+Tab as Backtab, but it is the same physical key. Shift travels separately
    // in the modifier mask.
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 0xff09;
    case Qt::Key_Backspace: return 0xff08;
    case Qt::Key_Return: return 0xff0d;
    // Enter is the key on the number pad and has a keysym of its own, so it is a different
    // shortcut from Return.
    case Qt::Key_Enter: return 0xff8d;
    case Qt::Key_Insert: return 0xff63;
    case Qt::Key_Delete: return 0xffff;
    case Qt::Key_Pause: return 0xff13;
    case Qt::Key_Print: return 0xff61;
    case Qt::Key_Home: return 0xff50;
    case Qt::Key_End: return 0xff57;
    case Qt::Key_Left: return 0xff51;
    case Qt::Key_Up: return 0xff52;
    case Qt::Key_Right: return 0xff53;
    case Qt::Key_Down: return 0xff54;
    case Qt::Key_PageUp: return 0xff55;
    case Qt::Key_PageDown: return 0xff56;
    case Qt::Key_Menu: return 0xff67;
    case Qt::Key_Help: return 0xff6a;
    default: return std::nullopt;
    }
}

std::uint16_t X11GlobalShortcuts::modifierMask(Qt::KeyboardModifiers modifiers)
{
    std::uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

// The keycodes of each key that produces the keysym, without repeats; empty when there is no such
// key or no symbol table.
std::vector<std::uint8_t> X11GlobalShortcuts::keycodesFor(std::optional<std::uint32_t> sym) const
{
    std::vector<std::uint8_t> keycodes;
    if (!sym || !m_keySymbols)
        return keycodes;
    Owned<xcb_keycode_t> list(xcb_key_symbols_get_keycode(m_keySymbols, *sym));
    // The list ends with XCB_NO_SYMBOL. A keycode can turn up more than once, when several of its
    // levels carry the same keysym, and would otherwise be grabbed twice.
    for (const xcb_keycode_t* code = list.get(); code && *code != XCB_NO_SYMBOL; ++code) {
        if (std::find(keycodes.begin(), keycodes.end(), *code) == keycodes.end())
            keycodes.push_back(*code);
    }
    return keycodes;
}

// Compares modifiers without lock keys, because a held entry has all lock variants grabbed. The
// owner is left out since its own grabs are the ones being changed; with no owner every held entry
// counts.
bool X11GlobalShortcuts::heldByOther(std::optional<Id> owner, std::uint8_t keycode, std::uint16_t modifiers) const
{
    for (const auto& [id, entry] : m_entries) {
        if (owner && id == *owner)
            continue;
        if (entry.held && entry.modifiers == modifiers
            && std::find(entry.keycodes.begin(), entry.keycodes.end(), keycode) != entry.keycodes.end())
            return true;
    }
    return false;
}

// Sends all requests before it checks the first, so the wait is about one round trip instead of
// one per grab. Two roots and two keycodes make 2 × 2 × 4 = 16 requests. With no keycodes nothing
// can be refused and the result is true, so a combination whose key is absent counts as held.
bool X11GlobalShortcuts::grab(const std::vector<std::uint8_t>& keycodes, std::uint16_t modifiers,
                              std::optional<Id> owner)
{
    struct Attempt {
        std::uint32_t root;
        std::uint8_t keycode;
        std::uint16_t modifiers;
        xcb_void_cookie_t cookie;
    };
    std::vector<Attempt> attempts;
    for (std::uint32_t root : m_roots)
        for (std::uint8_t keycode : keycodes)
            for (std::uint16_t variant : kLockVariants) {
                const std::uint16_t mods = modifiers | variant;
                attempts.push_back({root, keycode, mods,
                                    xcb_grab_key_checked(m_connection, 0, root, mods, keycode,
                                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
            }
    bool refused = false;
    // Points into attempts, which must not grow from here on.
    std::vector<const Attempt*> granted;
    for (const Attempt& attempt : attempts) {
        // X lets a client repeat a grab it already has, so keys shared with our own entries are
        // not refused.
        Owned<xcb_generic_error_t> error(xcb_request_check(m_connection, attempt.cookie));
        if (!error)
            granted.push_back(&attempt);
        else
            refused = true;  // BadAccess: another client grabbed these keys first
    }
    if (!refused)
        return true;
    // Give back what this attempt took, but not what another entry of ours holds.
    for (const Attempt* attempt : granted)
        if (!heldByOther(owner, attempt->keycode, modifiers))
            xcb_ungrab_key(m_connection, attempt->keycode, attempt->root, attempt->modifiers);
    xcb_flush(m_connection);
    return false;
}

// An entry still marked held under another id keeps its keys grabbed, so the caller clears held,
// erases the entry or names it as owner before calling.
void X11GlobalShortcuts::ungrab(const std::vector<std::uint8_t>& keycodes, std::uint16_t modifiers,
                                std::optional<Id> owner)
{
    for (std::uint8_t keycode : keycodes) {
        if (heldByOther(owner, keycode, modifiers))
            continue;
        for (std::uint32_t root : m_roots)
            for (std::uint16_t variant : kLockVariants)
                xcb_ungrab_key(m_connection, keycode, root, modifiers | variant);
    }
    xcb_flush(m_connection);
}

// The new combination is grabbed before the old one is let go, and a refusal throws before
// m_entries is touched, so the earlier entry stays recorded. A key that the keymap lacks is no
// error: the entry is stored without keycodes, and keymapChanged() looks them up again from its
// keysym.
void X11GlobalShortcuts::setShortcut(Id id, QKeyCombination combination)
{
    if (!m_connection)
        throw ShortcutError(ShortcutError::Code::noX11Display);

    Entry next;
    next.combination = combination;
    next.keysym = keysym(combination.key());
    next.modifiers = modifierMask(combination.keyboardModifiers());
    next.keycodes = keycodesFor(next.keysym);
    if (next.keycodes.empty())
        qCWarning(lcDesktop, "Global shortcuts: no key of the current keymap gives %s; it is held once one does",
                 qPrintable(QKeySequence(combination).toString(QKeySequence::PortableText)));

    if (!grab(next.keycodes, next.modifiers, id))
        throw ShortcutError(ShortcutError::Code::combinationTaken);

    const auto old = m_entries.find(id);
    if (old != m_entries.end()) {
        // A copy, because the entry is erased before its keycodes are released.
        const Entry previous = old->second;
        m_entries.erase(old);
        // What the new combination shares with the old one stays grabbed.
        if (previous.held) {
            std::vector<std::uint8_t> release;
            for (std::uint8_t keycode : previous.keycodes) {
                // The server keeps one grab per key and modifiers for this client, so releasing a
                // shared keycode would remove the grab just made. Setting the same combination
                // again shares everything and releases nothing.
                const bool shared = previous.modifiers == next.modifiers
                    && std::find(next.keycodes.begin(), next.keycodes.end(), keycode) != next.keycodes.end();
                if (!shared)
                    release.push_back(keycode);
            }
            ungrab(release, previous.modifiers, id);
        }
    }
    next.held = true;
    m_entries[id] = next;
    if (m_suspended) {
        // Only tried: the combination is held when the suspension ends.
        ungrab(next.keycodes, next.modifiers, id);
        // holdAll() skips entries marked held, so this has to be false for the grabs to be made
        // when the suspension ends.
        m_entries[id].held = false;
    }
    xcb_flush(m_connection);
}

// An unknown id is ignored. While suspended, the entry is not held and there is nothing to
// release.
void X11GlobalShortcuts::removeShortcut(Id id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    const Entry entry = it->second;
    m_entries.erase(it);
    if (m_connection && entry.held)
        ungrab(entry.keycodes, entry.modifiers, id);
}

// Calls do not nest: after two calls with true, one with false resumes. The state is noted even
// without a connection.
void X11GlobalShortcuts::setSuspended(bool suspended)
{
    if (suspended == m_suspended)
        return;
    m_suspended = suspended;
    if (!m_connection)
        return;
    if (suspended)
        releaseAll();
    else
        holdAll();
}

// Clearing down as well means that a key pressed before this call cannot fire when it is let go
// afterwards.
void X11GlobalShortcuts::releaseAll()
{
    for (auto& [id, entry] : m_entries) {
        entry.held = false;
        entry.down = false;
    }
    // Nothing is marked held now, so every grab goes.
    for (auto& [id, entry] : m_entries)
        ungrab(entry.keycodes, entry.modifiers, std::nullopt);
}

// Tries each entry by itself: a refused one stays in m_entries with held false and does not stop
// those after it.
void X11GlobalShortcuts::holdAll()
{
    for (auto& [id, entry] : m_entries) {
        if (entry.held)
            continue;
        const bool granted = grab(entry.keycodes, entry.modifiers, id);
        entry.held = granted;
        if (granted != !entry.failed)
            continue;
        entry.failed = !granted;
        reportStatus(id, granted ? std::nullopt
                                 : std::optional<ShortcutError>(ShortcutError(ShortcutError::Code::combinationTaken)));
    }
}

// The order matters. The old grabs are released while the entries still list the old keycodes; if
// a key moved from keycode 24 to 38, the grab on 24 could not be found afterwards. Only then is
// the symbol table rebuilt and each keysym looked up again. While suspended, the new keycodes are
// stored but not grabbed.
void X11GlobalShortcuts::keymapChanged()
{
    const bool wasSuspended = m_suspended;
    releaseAll();
    xcb_key_symbols_free(m_keySymbols);
    m_keySymbols = xcb_key_symbols_alloc(m_connection);
    for (auto& [id, entry] : m_entries)
        entry.keycodes = keycodesFor(entry.keysym);
    if (!wasSuspended)
        holdAll();
}

void X11GlobalShortcuts::reportStatus(Id id, std::optional<ShortcutError> error)
{
    if (error)
        qCWarning(lcDesktop, "Global shortcuts: %s could not be held again after a keyboard change",
                 qPrintable(QKeySequence(m_entries[id].combination).toString(QKeySequence::PortableText)));
    // Posted because holdAll() is walking m_entries when it calls this; a callback that set or
    // removed a shortcut would change the map under the loop. The callback is read when the posted
    // call runs.
    QMetaObject::invokeMethod(&m_receiver, [this, id, error] {
        if (onStatusChanged)
            onStatusChanged(id, error);
    }, Qt::QueuedConnection);
}

void X11GlobalShortcuts::fire(Id id)
{
    // Posted, so the action never runs inside the event filter.
    QMetaObject::invokeMethod(&m_receiver, [this, id] {
        if (onActivated)
            onActivated(id);
    }, Qt::QueuedConnection);
}

// Returning true keeps an event from Qt, which happens only for key events that matched a held
// entry. Keyboard notices are acted on and then passed along.
bool X11GlobalShortcuts::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit marks events that another client sent with SendEvent; without it the number is
    // the plain event type.
    const std::uint8_t type = event->response_type & ~0x80;

    if (type == XCB_MAPPING_NOTIFY) {
        auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
        if (mapping->request == XCB_MAPPING_KEYBOARD || mapping->request == XCB_MAPPING_MODIFIER)
            keymapChanged();
        return false;  // Qt follows the keymap too
    }
    // The first test is needed because type 0 is an X error, which would otherwise pass for an XKB
    // event on a server without XKB.
    if (m_xkbFirstEvent && type == m_xkbFirstEvent) {
        // All XKB events share one type; the second byte tells them apart.
        const std::uint8_t xkbType = reinterpret_cast<const std::uint8_t*>(event)[1];
        if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY)
            keymapChanged();
        return false;
    }
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;

    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    // Our grabs report with a root as the event window. Keys typed into Qt's own windows name
    // those windows and go on to Qt.
    if (std::find(m_roots.begin(), m_roots.end(), key->event) == m_roots.end())
        return false;
    bool matched = false;
    for (auto& [id, entry] : m_entries) {
        // The loop runs on after a match, since two entries may hold the same keycode with
        // different modifiers.
        if (!entry.held || std::find(entry.keycodes.begin(), entry.keycodes.end(), key->detail) == entry.keycodes.end())
            continue;
        // With Num Lock on, Ctrl+K arrives as Control plus Mod2; the mask leaves Control, which
        // equals the entry's modifiers. A press with other modifiers leaves the entry alone.
        if (type == XCB_KEY_PRESS) {
            // Repeats of a held key (presses without releases) change nothing.
            if ((key->state & kRelevantModifiers) == entry.modifiers) {
                entry.down = true;
                matched = true;
            }
        } else if (entry.down) {
            // The modifiers may already be up: the key's own release decides.
            entry.down = false;
            matched = true;
            fire(id);
        }
    }
    return matched;
}

} // namespace kestu
