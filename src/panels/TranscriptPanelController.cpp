/*
 * Opens, places, pins and closes the transcript window, and remembers its state. At opening the
 * frame is taken from memory, then from the settings, then from defaultFrame, and placedOnScreen
 * has the last word. The window can go in two ways: hide() is called by the program, while
 * windowWillClose() answers the window's own close event and also runs m_onClose. Both must save
 * the frame while m_panel is still set, and then clear it, which makes the next show() build a new
 * window.
 */
#include "panels/TranscriptPanelController.h"

#include "model/SettingsStore.h"
#include "panels/TranscriptView.h"
#include "platform/UserDefaults.h"
#include "platform/x11/MainScreen.h"
#include "platform/x11/X11Desktop.h"
#include "ui/WindowHelpers.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace kestu {

namespace {

// The largest coordinate and size an X server takes (16-bit fields).
constexpr double xLimit = 32767;

// The panel's top-level window; the window manager's close is reported, not obeyed directly.
class TranscriptPanelWindow : public QWidget {
public:
    TranscriptPanelWindow(bool pinned, std::function<void()> onClose)
        : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                               (pinned ? Qt::WindowStaysOnTopHint : Qt::WindowFlags()))
        , m_onClose(std::move(onClose))
    {
        setObjectName(QStringLiteral("transcriptPanel"));
        setWindowTitle(QStringLiteral("Transcript"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setMinimumSize(TranscriptPanelController::minimumWidth, TranscriptPanelController::minimumHeight);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->accept();
        if (m_onClose)
            m_onClose();
    }

private:
    std::function<void()> m_onClose;
};

} // namespace

TranscriptPanelController::TranscriptPanelController(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    m_isPinned = SettingsStore(m_defaults).transcriptPanelPinned();
    m_screens = new MainScreen(this);
    // Queued, so that the panel is moved from the event loop and not in the middle of the signal's
    // emission.
    connect(m_screens, &MainScreen::changed, this, &TranscriptPanelController::ensureOnScreen, Qt::QueuedConnection);
}

TranscriptPanelController::TranscriptPanelController()
    : TranscriptPanelController(UserDefaults::standard())
{
}

TranscriptPanelController::~TranscriptPanelController()
{
    // The QPointer turns null when the window is destroyed elsewhere, so it is not deleted twice.
    if (m_panel)
        delete m_panel.data();
}

QRect TranscriptPanelController::defaultFrame(const QRect& visible)
{
    const int width = 400;
    const int height = 500;
    const int edge = 20;
    return {visible.x() + visible.width() - width - edge,
            visible.y() + std::min(height + edge + 8, visible.height() - height), width, height};
}

QRect TranscriptPanelController::placedOnScreen(const QRect& frame, const QList<QRect>& screens, const QRect& visible)
{
    const QPointF centre(frame.x() + frame.width() / 2.0, frame.y() + frame.height() / 2.0);
    for (const QRect& screen : screens) {
        // Only the centre counts, so a panel that hangs partly over a screen edge stays where the
        // user put it.
        if (QRectF(screen).contains(centre))
            return frame;
    }
    const int left = visible.x();
    const int top = visible.y();
    const int right = visible.x() + visible.width();
    const int bottom = visible.y() + visible.height();
    // In an area of 1920 x 1080 at the origin, a 400 x 500 frame at (2500, 300) moves to x =
    // min(1520, 2500) = 1520 and keeps y = 300. If the frame is larger than the area, its right
    // edge and its top edge are the ones kept inside.
    const int x = std::min(right - frame.width(), std::max(frame.x(), left));
    const int y = std::max(top, std::min(frame.y(), bottom - frame.height()));
    return {x, y, frame.width(), frame.height()};
}

// The stored frame when it holds four numbers an X server can take; sizes below the
// minimum are raised to it.
std::optional<QRect> TranscriptPanelController::storedFrame() const
{
    const auto stored = SettingsStore(m_defaults).transcriptPanelFrame();
    if (!stored)
        return std::nullopt;
    const double values[] = {stored->x(), stored->y(), stored->width(), stored->height()};
    for (double value : values) {
        // Checked before rounding, since lround has no usable result for NaN, infinity or values
        // out of range.
        if (!std::isfinite(value) || std::abs(value) > xLimit)
            return std::nullopt;
    }
    // Zero and negative sizes pass the check above and end up here at the minimum: a width of -50
    // becomes 280.
    const int width = std::max(minimumWidth, int(std::lround(stored->width())));
    const int height = std::max(minimumHeight, int(std::lround(stored->height())));
    return QRect(int(std::lround(stored->x())), int(std::lround(stored->y())), width, height);
}

void TranscriptPanelController::show(AppState& appState)
{
    if (m_panel)
        return;
    QRect frame = m_savedFrame ? *m_savedFrame : storedFrame().value_or(defaultFrame(MainScreen::visibleFrame()));
    QList<QRect> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens.append(screen->geometry());
    frame = placedOnScreen(frame, screens, MainScreen::visibleFrame());

    const auto alive = m_lifetime.token();
    auto* panel = new TranscriptPanelWindow(m_isPinned, [this, alive] {
        // The window is deleted later than hide() returns and may outlive the controller, so the
        // token is tested before `this` is used.
        if (alive)
            windowWillClose();
    });
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TranscriptView(appState, *this, panel));
    panel->setGeometry(frame);
    // winId() creates the native window, which gives this call something to work on before show()
    // maps it.
    X11Desktop::setOnAllDesktops(panel->winId());
    panel->show();
    panel->raise();
    m_panel = panel;
}

QRect TranscriptPanelController::currentFrame() const
{
    if (!m_panel)
        return {};
    return QRect(WindowHelpers::screenPosition(m_panel), m_panel->size());
}

void TranscriptPanelController::persistFrame()
{
    if (!m_panel)
        return;
    const QRect frame = currentFrame();
    m_savedFrame = frame;
    // When it cannot be stored, the frame stays in memory for this run.
    SettingsStore(m_defaults).setTranscriptPanelFrame(frame);
}

void TranscriptPanelController::hide()
{
    persistFrame();
    SettingsStore(m_defaults).setTranscriptPanelVisible(false);
    if (QWidget* panel = m_panel) {
        panel->hide();
        // Deferred, because hide() may be called from a widget inside the panel that is still
        // handling its event.
        panel->deleteLater();
    }
    m_panel.clear();
}

void TranscriptPanelController::windowWillClose()
{
    persistFrame();
    SettingsStore(m_defaults).setTranscriptPanelVisible(false);
    // This runs inside the window's own closeEvent, so deleting it at once would destroy the
    // object whose method is executing.
    if (QWidget* panel = m_panel)
        panel->deleteLater();
    m_panel.clear();
    // Comes last, so that the callback already finds hasPanel() false and may open a new panel.
    if (m_onClose)
        m_onClose();
}

void TranscriptPanelController::togglePin()
{
    m_isPinned = !m_isPinned;
    applyPin();
    // A failed write does not turn the pin back; it only shows in m_isPinStored. The signal
    // follows so that listeners read both values up to date.
    m_isPinStored = SettingsStore(m_defaults).setTranscriptPanelPinned(m_isPinned);
    Q_EMIT isPinnedChanged();
}

// Changes the open panel's level in place: QWidget::setWindowFlag would hide the window.
void TranscriptPanelController::applyPin()
{
    if (!m_panel || !m_panel->windowHandle())
        return;
    // overrideWindowFlags only records the flags in the widget, without telling the window system;
    // the QWindow call below makes the actual change. Both are needed to keep the two in
    // agreement.
    m_panel->overrideWindowFlags(m_isPinned ? m_panel->windowFlags() | Qt::WindowStaysOnTopHint
                                            : m_panel->windowFlags() & ~Qt::WindowStaysOnTopHint);
    m_panel->windowHandle()->setFlag(Qt::WindowStaysOnTopHint, m_isPinned);
}

bool TranscriptPanelController::wasVisible() const { return SettingsStore(m_defaults).transcriptPanelVisible(); }

void TranscriptPanelController::ensureOnScreen()
{
    if (!m_panel)
        return;
    QList<QRect> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens.append(screen->geometry());
    const QRect frame = currentFrame();
    const QRect placed = placedOnScreen(frame, screens, MainScreen::visibleFrame());
    if (placed != frame)
        m_panel->setGeometry(placed);
}

} // namespace kestu
