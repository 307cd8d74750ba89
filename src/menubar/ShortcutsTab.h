#pragma once
#include <QWidget>

class QVBoxLayout;

namespace kestu {

class HotkeyManager;
class SettingsCaption;
class ShortcutRecorder;

// The third settings tab: the recorders of the two global shortcuts, each with a caption that
// turns orange while the shortcut is missing.
class ShortcutsTab : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutsTab(HotkeyManager& manager, QWidget* parent = nullptr);

    bool hasQueryShortcut() const { return m_hasQueryShortcut; }
    bool hasScreenshotShortcut() const { return m_hasScreenshotShortcut; }

private:
    void addMessageLine(QVBoxLayout* layout, ShortcutRecorder* recorder);
    void updateCaptions();

    bool m_hasQueryShortcut;
    bool m_hasScreenshotShortcut;
    SettingsCaption* m_queryCaption;
    SettingsCaption* m_screenshotCaption;
};

} // namespace kestu
