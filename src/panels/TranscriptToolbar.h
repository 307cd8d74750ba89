#pragma once
#include "core/LifetimeGuard.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QToolButton;

namespace kestu {

class AppState;
class CountCapsule;
class LevelGauge;
class ToolbarButton;
class TranscriptPanelController;
class WindowPickerPopup;

// The controls at the top of the transcript panel: pin and line count; microphone mute,
// picker and level; system-audio mute and level; during a session the window picker, Capture
// and the screenshot count; and the Chat button. Everything it shows comes from the
// application state, its device manager and the panel controller, and every action goes to
// them.
class TranscriptToolbar : public QWidget {
    Q_OBJECT
public:
    TranscriptToolbar(AppState& appState, TranscriptPanelController& panelController, QWidget* parent = nullptr);
    ~TranscriptToolbar() override;

    // The gauges' fill colour and width for a level, as drawn on an 80-pixel track.
    static QColor micLevelColor(float level);
    static QColor systemLevelColor(float level);
    static double fillWidth(float level, bool muted, double trackWidth);

    // The open window picker, if any.
    WindowPickerPopup* windowPicker() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updatePin();
    void updateLineCount();
    void updateMute();
    void updateLevels();
    void rebuildMicPicker();
    void reselectMic();
    void chooseMic(int index);
    void updateWindowRow();
    void updateShortcutTitles();
    void openWindowPicker();

    AppState& m_appState;
    TranscriptPanelController& m_panelController;
    QToolButton* m_pin = nullptr;
    QLabel* m_pinNotStored = nullptr;
    CountCapsule* m_lineCount = nullptr;
    QToolButton* m_micMute = nullptr;
    QComboBox* m_micPicker = nullptr;
    LevelGauge* m_micGauge = nullptr;
    QToolButton* m_systemMute = nullptr;
    LevelGauge* m_systemGauge = nullptr;
    QWidget* m_windowRow = nullptr;
    ToolbarButton* m_windowButton = nullptr;
    ToolbarButton* m_capture = nullptr;
    CountCapsule* m_badge = nullptr;
    ToolbarButton* m_chat = nullptr;
    QPointer<WindowPickerPopup> m_picker;
    LifetimeGuard m_lifetime;
};

} // namespace kestu
