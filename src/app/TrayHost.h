#pragma once
#include "app/PanelServices.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <chrono>
#include <functional>

namespace kestu {

class AppState;

// The application's place in the desktop: a tray icon whose click opens or closes a frameless
// popup hosting the menu-bar view, placed under the icon (or at the pointer when the tray does
// not tell where the icon is). Without a tray host, a small always-on-top launcher button at
// the top of the screen, left of the overlay's column, opens the same popup; it goes away once
// a tray appears.
class TrayHost : public QObject {
    Q_OBJECT
public:
    using MenuBarViewFactory = std::function<QWidget*(AppState&, const QIcon&)>;

    TrayHost(AppState& state, MenuBarViewFactory makeMenuBarView, QIcon trayIcon, QIcon appIcon,
             QObject* parent = nullptr);
    ~TrayHost() override;

    // Shows the tray icon and starts watching for a tray host.
    void show();

    void togglePopover();
    bool isPopoverVisible() const;
    QWidget* popover() const { return m_popover; }
    QWidget* launcher() const;
    // Where the launcher is put on the screen.
    QRect launcherGeometry() const { return m_launcherRect; }
    // Where the tray shows the icon; empty while no tray has docked it.
    QRect trayIconGeometry() const { return m_tray.geometry(); }

    // How long the application waits for a tray host before it shows the launcher.
    static constexpr std::chrono::milliseconds launcherDelay {1500};
    static constexpr int launcherSize = 36;

    // A screen: its whole area and the part not taken by panels.
    struct ScreenArea {
        QRect geometry;
        QRect available;
    };
    // Where the popup of `size` goes for an icon at `anchor` (an empty anchor: the pointer's
    // place as a 1x1 rectangle): on the screen holding the anchor's centre (else the first),
    // below the anchor when it is in the upper half of that screen, else above, right edges
    // aligned, and moved into the screen's available area.
    static QPoint popoverPosition(const QRect& anchor, const QSize& size, const QList<ScreenArea>& screens);

Q_SIGNALS:
    // Every time the popup's content is shown.
    void popoverShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void checkTray();
    void showPopoverAt(const QRect& anchor);
    void placeLauncher();

    AppState& m_state;
    MenuBarViewFactory m_makeMenuBarView;
    QIcon m_appIcon;
    QSystemTrayIcon m_tray;
    QTimer m_trayPoll;
    QElapsedTimer m_sinceShown;
    // A press outside the popup while it shows: the press that closes a popup. The hide it
    // causes starts the reopen guard; any other hide (the popup's own buttons, Escape) does not.
    bool m_pressedOutsidePopover = false;
    QElapsedTimer m_sinceClosedByOutsidePress;
    QPointer<QWidget> m_popover;
    QPointer<QToolButton> m_launcher;
    QRect m_launcherRect;
};

} // namespace kestu
