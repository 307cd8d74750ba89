#pragma once
#include "app/PanelServices.h"
#include "core/LifetimeGuard.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

namespace kestu {

class SessionMessageWindow;

// Owns the question window while it is open. Each opening builds a fresh window (empty text),
// centred across the main screen with its bottom edge 100 pixels above the middle, takes the
// keyboard focus and keeps it until the window sends, is cancelled or is hidden. The window
// has no title bar: dragging its background moves it.
class QueryInputController final : public QueryInputControllerProtocol {
public:
    QueryInputController();
    ~QueryInputController() override;

    void show(bool isSessionActive, std::function<void(const SessionMessage&)> onSendMessage) override;
    void hide() override;
    bool isVisible() const override { return !m_panel.isNull(); }

    // The open window, for tests and screenshots; null while closed.
    QWidget* panel() const { return m_panel; }
    SessionMessageWindow* messageWindow() const;

    // Where a window opens on a screen whose usable area is `available`.
    static QRect frameFor(const QRect& available);

private:
    void bringForward();
    void send(const SessionMessage& message);

    QPointer<QWidget> m_panel;
    std::function<void(const SessionMessage&)> m_onSendMessage;
    LifetimeGuard m_lifetime;
};

} // namespace kestu
