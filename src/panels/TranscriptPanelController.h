#pragma once
#include "app/PanelServices.h"
#include "core/LifetimeGuard.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <optional>

class QWidget;

namespace kestu {

class MainScreen;
class UserDefaults;

// Owns the transcript panel while it is shown: a tool window titled "Transcript" with a close
// button that opens without taking the keyboard, floats above other windows while pinned, and
// hosts a fresh TranscriptView at each opening.
//
// The panel's frame (Qt client geometry: top-left corner on screen, without the title bar) is
// kept in memory when the panel is hidden or closed and stored under "transcriptPanelFrame";
// the pin state under "transcriptPanelPinned". Hiding or closing writes
// "transcriptPanelVisible" false. A pin change the settings file does not take still holds for
// this run; isPinStored() then says so until a later change is stored. After a change of screens, and when it opens, a panel whose
// centre lies on no screen is moved into the main screen's visible area, keeping its size.
class TranscriptPanelController final : public QObject, public TranscriptPanelControllerProtocol {
    Q_OBJECT
    Q_PROPERTY(bool isPinned READ isPinned NOTIFY isPinnedChanged)
public:
    static constexpr int minimumWidth = 280;
    static constexpr int minimumHeight = 200;

    explicit TranscriptPanelController(UserDefaults& defaults, QObject* parent = nullptr);
    TranscriptPanelController();
    ~TranscriptPanelController() override;

    void show(AppState& appState) override;
    void hide() override;
    bool hasPanel() const override { return !m_panel.isNull(); }
    void setOnClose(std::function<void()> onClose) override { m_onClose = std::move(onClose); }

    bool isPinned() const { return m_isPinned; }
    // False after a pin change that could not be stored (reported with isPinnedChanged).
    bool isPinStored() const { return m_isPinStored; }
    void togglePin();
    // The stored visibility flag ("transcriptPanelVisible"; absent or not a Bool reads true).
    bool wasVisible() const;

    // The open panel, for tests and screenshots; null while closed.
    QWidget* panel() const { return m_panel; }
    // The panel's frame as the X server has it (Qt's own idea off X11).
    QRect currentFrame() const;

    // The frame the panel opens at on a screen whose usable area is `visible`.
    static QRect defaultFrame(const QRect& visible);
    // `frame` moved into `visible` (its size kept), when its centre lies on none of `screens`.
    static QRect placedOnScreen(const QRect& frame, const QList<QRect>& screens, const QRect& visible);

Q_SIGNALS:
    void isPinnedChanged();

private:
    void persistFrame();
    void ensureOnScreen();
    void windowWillClose();
    void applyPin();
    std::optional<QRect> storedFrame() const;

    UserDefaults& m_defaults;
    QPointer<QWidget> m_panel;
    std::optional<QRect> m_savedFrame;
    bool m_isPinned = true;
    bool m_isPinStored = true;
    std::function<void()> m_onClose;
    MainScreen* m_screens = nullptr;
    LifetimeGuard m_lifetime;
};

} // namespace kestu
