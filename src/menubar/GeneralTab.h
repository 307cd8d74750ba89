#pragma once
#include "platform/LaunchAtLogin.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;

namespace kestu {

class SegmentedPicker;
class UserDefaults;

// The first settings tab: launch at login, the trigger sensitivity (confidence threshold),
// evaluation interval and card cooldown, and the speech model and language. Every control
// writes its setting at once; the switch registers or removes the autostart entry.
class GeneralTab : public QWidget {
    Q_OBJECT
public:
    // (label, code) in display order.
    static const QList<QPair<QString, QString>>& languages();

    GeneralTab(UserDefaults& defaults, LaunchAtLogin launchAtLogin, QWidget* parent = nullptr);

private:
    void refresh(const QString& key);
    void applyLaunchAtLogin(bool on);

    UserDefaults& m_defaults;
    LaunchAtLogin m_launchAtLogin;
    bool m_launchAtLoginOn = false;  // what the switch last acted on

    QCheckBox* m_launchSwitch;
    QSlider* m_threshold;
    QLabel* m_thresholdValue;
    SegmentedPicker* m_interval;
    SegmentedPicker* m_cooldown;
    QComboBox* m_model;
    QComboBox* m_language;
};

} // namespace kestu
