#include "panels/QueryInputController.h"

#include "panels/SessionMessageWindow.h"
#include "platform/x11/MainScreen.h"
#include "platform/x11/X11Desktop.h"
#include "ui/WindowHelpers.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

namespace kestu {

namespace {

constexpr int width = 480;
constexpr int height = 240;

// The top-level window of the question window: a frameless, always-on-top tool window that
// can take the keyboard, drawn as a dark rounded HUD plate: translucent over a compositor, else
// opaque and cut to its rounded shape.
class QuestionPanel : public QWidget {
public:
    explicit QuestionPanel(std::function<void()> onClose)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
        , m_onClose(std::move(onClose))
    {
        setObjectName(QStringLiteral("questionWindow"));
        setWindowTitle(QStringLiteral("Kestu"));
        setAttribute(Qt::WA_TranslucentBackground, X11Desktop::hasCompositor() || !X11Desktop::isAvailable());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), SessionMessageWindow::cornerRadius, SessionMessageWindow::cornerRadius);
        const bool translucent = testAttribute(Qt::WA_TranslucentBackground);
        p.fillPath(shape, translucent ? QColor(28, 28, 32, 225) : QColor(32, 32, 36));
    }

    void resizeEvent(QResizeEvent*) override
    {
        if (!testAttribute(Qt::WA_TranslucentBackground))
            setMask(WindowHelpers::roundedRegion(rect(), SessionMessageWindow::cornerRadius));
    }

    // The plate moves the window when dragged: only a press that no control took reaches the
    // window here (the editor and the buttons, disabled ones too, keep theirs), and the window
    // then follows the pointer until release.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) {
            event->ignore();
            return;
        }
        m_grabOffset = event->globalPosition().toPoint() - pos();
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_grabOffset || !(event->buttons() & Qt::LeftButton)) {
            event->ignore();
            return;
        }
        move(event->globalPosition().toPoint() - *m_grabOffset);
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_grabOffset.reset();
        event->ignore();
    }

    // The window manager's close (Alt+F4) cancels like Escape.
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        if (m_onClose)
            m_onClose();
    }

private:
    std::function<void()> m_onClose;
    std::optional<QPoint> m_grabOffset;  // pointer minus window position while dragging
};

} // namespace

QueryInputController::QueryInputController() = default;

QueryInputController::~QueryInputController()
{
    if (m_panel)
        delete m_panel.data();
}

QRect QueryInputController::frameFor(const QRect& available)
{
    const double centreX = available.x() + available.width() / 2.0;
    const double centreY = available.y() + available.height() / 2.0;
    return {int(centreX - width / 2.0), int(centreY - 100 - height), width, height};
}

SessionMessageWindow* QueryInputController::messageWindow() const
{
    return m_panel ? m_panel->findChild<SessionMessageWindow*>() : nullptr;
}

void QueryInputController::show(bool isSessionActive, std::function<void(const SessionMessage&)> onSendMessage)
{
    if (m_panel) {
        bringForward();
        return;
    }
    m_onSendMessage = std::move(onSendMessage);

    const auto alive = m_lifetime.token();
    auto* panel = new QuestionPanel([this, alive] {
        if (alive)
            hide();
    });
    panel->setGeometry(frameFor(MainScreen::visibleFrame()));
    auto* content = new SessionMessageWindow(
        isSessionActive,
        [this, alive](const SessionMessage& message) {
            if (alive)
                send(message);
        },
        [this, alive] {
            if (alive)
                hide();
        },
        panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    m_panel = panel;

    X11Desktop::setOnAllDesktops(panel->winId());
    bringForward();
    // Window managers may still be mapping the window on the first request; ask once more.
    QTimer::singleShot(0, panel, [panel] { panel->activateWindow(); });
}

void QueryInputController::bringForward()
{
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

void QueryInputController::send(const SessionMessage& message)
{
    auto onSendMessage = m_onSendMessage;
    hide();
    if (onSendMessage)
        onSendMessage(message);
}

void QueryInputController::hide()
{
    if (QWidget* panel = m_panel) {
        panel->hide();
        panel->deleteLater();
    }
    m_panel.clear();
    m_onSendMessage = nullptr;
}

} // namespace kestu
