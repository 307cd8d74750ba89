#include "panels/QueryInputController.h"

#include "panels/SessionMessageWindow.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace kestu {

namespace {

constexpr int width = 480;
constexpr int height = 240;

// The top-level window of the question window: a frameless, always-on-top tool window that
// can take the keyboard, drawn as a dark rounded HUD plate.
class QuestionPanel : public QWidget {
public:
    explicit QuestionPanel(std::function<void()> onClose)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
        , m_onClose(std::move(onClose))
    {
        setObjectName(QStringLiteral("questionWindow"));
        setWindowTitle(QStringLiteral("Kestu"));
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), SessionMessageWindow::cornerRadius, SessionMessageWindow::cornerRadius);
        p.fillPath(shape, QColor(28, 28, 32, 235));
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
};

QRect mainScreenArea()
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
}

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
    panel->setGeometry(frameFor(mainScreenArea()));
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
