#pragma once
#include <QTabWidget>

namespace kestu {

class HotkeyManager;
class UserDefaults;

// The settings window's content: the General, AWS, Shortcuts and Knowledge Base tabs in a fixed
// 500 × 500 tab widget, General first.
class SettingsView : public QTabWidget {
    Q_OBJECT
public:
    SettingsView(UserDefaults& defaults, HotkeyManager& hotkeys, QWidget* parent = nullptr);
};

} // namespace kestu
