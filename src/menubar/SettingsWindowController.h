#pragma once
#include "app/PanelServices.h"

#include <memory>

class QWidget;

namespace kestu {

class HotkeyManager;
class UserDefaults;

// Owns the one settings window "Kestu Settings", a fixed-size dialog: made on the first show(),
// centred then, and kept for the controller's life. Closing it (its close button, Escape or
// Ctrl+W) only hides it, so the next show() brings back the same window where the user left it,
// on the same tab.
class SettingsWindowController final : public SettingsWindowControllerProtocol {
public:
    // The Shortcuts tab records through `hotkeys`.
    SettingsWindowController(UserDefaults& defaults, HotkeyManager& hotkeys);
    explicit SettingsWindowController(HotkeyManager& hotkeys);
    ~SettingsWindowController() override;

    // Brings the window to the front with keyboard focus, making it the first time.
    void show() override;
    // Hides the window; nothing before the first show().
    void hide();

    // The window, once made.
    QWidget* window() const { return m_window.get(); }

private:
    UserDefaults& m_defaults;
    HotkeyManager& m_hotkeys;
    std::unique_ptr<QWidget> m_window;
};

} // namespace kestu
