#pragma once
#include <QTabWidget>

namespace kestu {

class UserDefaults;

// The settings window's content: the General, AWS, Shortcuts and Knowledge Base tabs in a fixed
// 500 × 500 tab widget, General first.
class SettingsView : public QTabWidget {
    Q_OBJECT
public:
    explicit SettingsView(UserDefaults& defaults, QWidget* parent = nullptr);
};

} // namespace kestu
