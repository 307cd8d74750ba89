#pragma once
// The two global shortcuts of the application ("adHocQuery" opens or closes the question window,
// "captureScreenshot" captures the selected window) and everything the settings window's
// Shortcuts tab needs to record them: read, set and clear a name's combination and its display
// text, suspend the grabs while a recorder has the focus, and each name's error with a change
// signal.
//
// Recorder side, in short:
//   manager.setGrabsSuspended(true);              // on the recorder's focus-in
//   try { manager.setShortcut(name, sequence); }  // grabbed at once; stored only when it holds
//   catch (const ShortcutError& e) { show e.description(); }   // previous combination kept
//   manager.setGrabsSuspended(false);             // on focus-out
//   manager.shortcutText(name), manager.shortcutError(name), isAvailable()
//   signals shortcutChanged(name), shortcutErrorChanged(name)
#include "platform/UserDefaults.h"
#include "platform/x11/GlobalShortcuts.h"
#include "platform/x11/ShortcutError.h"

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace kestu {

// Holds the combinations recorded for the two names, stored in the user defaults as
// `QKeySequence::PortableText` under "shortcut.adHocQuery" and "shortcut.captureScreenshot" (no
// default: a name without a stored combination never fires), and reports each release by
// queryTriggered() or screenshotTriggered(), one UI-thread turn after the key event. A change
// applies at once. A name whose combination cannot be held keeps its error (logged once when it
// appears); the other name keeps working. Lives on the UI thread.
class HotkeyManager : public QObject {
    Q_OBJECT
public:
    enum class Name { adHocQuery, captureScreenshot };
    Q_ENUM(Name)
    static constexpr std::array<Name, 2> names = {Name::adHocQuery, Name::captureScreenshot};

    // "adHocQuery", "captureScreenshot".
    static QString nameString(Name name);
    // "shortcut.adHocQuery", "shortcut.captureScreenshot".
    static std::string defaultsKey(Name name);

    // Holds the stored combinations at once. `shortcuts` defaults to X11 over Qt's connection.
    explicit HotkeyManager(UserDefaults& defaults = UserDefaults::standard(),
                           std::unique_ptr<GlobalShortcuts> shortcuts = nullptr, QObject* parent = nullptr);
    ~HotkeyManager() override;

    // Whether a combination is stored for the name.
    static bool hasAdHocQueryShortcut(const UserDefaults& defaults = UserDefaults::standard());
    static bool hasScreenshotShortcut(const UserDefaults& defaults = UserDefaults::standard());

    // Whether global shortcuts work in this session (X11); recorders are pointless otherwise.
    bool isAvailable() const;

    // The stored combination (empty when none) and its display text (QKeySequence::NativeText,
    // "" when none).
    QKeySequence shortcut(Name name) const;
    QString shortcutText(Name name) const;

    // Holds and stores the first combination of `sequence`; an empty sequence clears. Throws
    // ShortcutError when it cannot be held (nothing stored, the previous combination kept);
    // false when it cannot be stored (the previous combination held again).
    bool setShortcut(Name name, const QKeySequence& sequence);
    // Releases and forgets the name's combination; its error goes too. False when the settings
    // file cannot take it: the combination stays stored and held.
    bool clearShortcut(Name name);

    // While suspended no combination is grabbed, so a recorder with the focus receives them.
    void setGrabsSuspended(bool suspended);

    // Why the name's stored combination is not held now, if it is not.
    std::optional<ShortcutError> shortcutError(Name name) const { return m_errors[index(name)]; }

Q_SIGNALS:
    // A release of "adHocQuery" / "captureScreenshot", one UI-thread turn after the key event.
    void queryTriggered();
    void screenshotTriggered();
    void shortcutChanged(kestu::HotkeyManager::Name name);
    void shortcutErrorChanged(kestu::HotkeyManager::Name name);

private:
    static std::size_t index(Name name) { return name == Name::adHocQuery ? 0 : 1; }
    static QKeySequence storedShortcut(const UserDefaults& defaults, Name name);
    void setError(Name name, std::optional<ShortcutError> error);
    void activated(Name name);

    UserDefaults& m_defaults;
    std::unique_ptr<GlobalShortcuts> m_shortcuts;
    std::array<std::optional<ShortcutError>, 2> m_errors;
};

} // namespace kestu
