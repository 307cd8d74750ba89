#include "app/TrayHost.h"

#include "app/AppState.h"
#include "model/SettingsStore.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace kestu {

namespace {

constexpr std::chrono::milliseconds kTrayPollInterval {500};
constexpr int kLauncherInset = 8;
constexpr int kPopoverGap = 4;
// A click on the icon while the popup is open first closes the popup (a press outside it);
// the icon's own click that follows must not open it again. Only a hide by such a press arms
// it: after the popup's buttons or Escape closed it, the next click on the icon opens it.
constexpr qint64 kReopenGuardMs = 250;

} // namespace

TrayHost::TrayHost(AppState& state, MenuBarViewFactory makeMenuBarView, QIcon trayIcon, QIcon appIcon,
                   QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_makeMenuBarView(std::move(makeMenuBarView))
    , m_appIcon(std::move(appIcon))
    , m_tray(trayIcon)
{
    m_tray.setToolTip(QStringLiteral("Kestu"));
    connect(&m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
            togglePopover();
    });
    m_trayPoll.setInterval(kTrayPollInterval);
    connect(&m_trayPoll, &QTimer::timeout, this, &TrayHost::checkTray);
}

TrayHost::~TrayHost()
{
    delete m_popover.data();
    delete m_launcher.data();
}

void TrayHost::show()
{
    m_tray.show();
    m_sinceShown.start();
    m_trayPoll.start();
    checkTray();
}

QWidget* TrayHost::launcher() const
{
    return m_launcher.data();
}

void TrayHost::checkTray()
{
    const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    if (trayAvailable) {
        if (m_launcher)
            m_launcher->hide();
        return;
    }
    if (!m_sinceShown.isValid() || m_sinceShown.elapsed() < launcherDelay.count())
        return;
    if (!m_launcher) {
        m_launcher = new QToolButton;
        m_launcher->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        m_launcher->setWindowTitle(QStringLiteral("Kestu"));
        m_launcher->setToolTip(QStringLiteral("Kestu"));
        m_launcher->setIcon(m_tray.icon());
        m_launcher->setIconSize(QSize(launcherSize - 8, launcherSize - 8));
        m_launcher->setFixedSize(launcherSize, launcherSize);
        m_launcher->setAutoRaise(true);
        connect(m_launcher.data(), &QToolButton::clicked, this, &TrayHost::togglePopover);
    }
    if (!m_launcher->isVisible()) {
        placeLauncher();
        m_launcher->show();
    }
}

void TrayHost::placeLauncher()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // At the top, just left of the overlay's column: during a session the overlay's cards cover
    // the right edge from the top, and a launcher under them could not be clicked.
    const QRect area = screen->availableGeometry();
    const int overlayLeft = area.right() + 1 - int(LayoutConstants::screenEdgePadding) - int(LayoutConstants::hudWidth);
    m_launcherRect = QRect(overlayLeft - kLauncherInset - launcherSize, area.top() + kLauncherInset, launcherSize,
                           launcherSize);
    m_launcher->move(m_launcherRect.topLeft());
}

bool TrayHost::isPopoverVisible() const
{
    return m_popover && m_popover->isVisible();
}

void TrayHost::togglePopover()
{
    if (isPopoverVisible()) {
        m_popover->hide();
        return;
    }
    if (m_sinceClosedByOutsidePress.isValid() && m_sinceClosedByOutsidePress.elapsed() < kReopenGuardMs)
        return;
    QRect anchor = m_tray.geometry();
    if (m_launcher && m_launcher->isVisible())
        anchor = m_launcherRect;  // where it was put: the window manager may report a tool window's place wrongly
    if (!anchor.isValid() || anchor.isEmpty())
        anchor = QRect(QCursor::pos(), QSize(1, 1));
    showPopoverAt(anchor);
}

void TrayHost::showPopoverAt(const QRect& anchor)
{
    if (!m_popover) {
        m_popover = new QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint);
        m_popover->setWindowTitle(QStringLiteral("Kestu"));
        auto* layout = new QVBoxLayout(m_popover);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_makeMenuBarView(m_state, m_appIcon));
        m_popover->installEventFilter(this);
    }
    m_popover->adjustSize();
    QList<ScreenArea> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append({screen->geometry(), screen->availableGeometry()});
    m_popover->move(popoverPosition(anchor, m_popover->size(), screens));
    m_popover->show();
    m_popover->raise();
    m_popover->activateWindow();
    Q_EMIT popoverShown();
}

QPoint TrayHost::popoverPosition(const QRect& anchor, const QSize& size, const QList<ScreenArea>& screens)
{
    ScreenArea screen {QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080)};
    if (!screens.isEmpty())
        screen = screens.first();
    for (const ScreenArea& candidate : screens) {
        if (candidate.geometry.contains(anchor.center())) {
            screen = candidate;
            break;
        }
    }
    const QRect& area = screen.available;
    const bool below = anchor.center().y() < screen.geometry.center().y();
    int y = below ? anchor.bottom() + 1 + kPopoverGap : anchor.top() - kPopoverGap - size.height();
    int x = anchor.right() + 1 - size.width();
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
    return {x, y};
}

bool TrayHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_popover)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // While a popup shows it gets every press; one outside its rectangle closes it next.
        m_pressedOutsidePopover =
            !m_popover->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint());
        break;
    case QEvent::Show:
        m_pressedOutsidePopover = false;
        break;
    case QEvent::Hide:
        if (m_pressedOutsidePopover)
            m_sinceClosedByOutsidePress.start();
        else
            m_sinceClosedByOutsidePress.invalidate();
        m_pressedOutsidePopover = false;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kestu
