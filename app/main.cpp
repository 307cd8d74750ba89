// Kestu: a real-time meeting assistant that lives in the system tray.
#include "PanelComposition.h"
#include "app/AppDelegate.h"
#include "app/AppState.h"
#include "app/SingleInstanceLock.h"
#include "app/TrayHost.h"
#include "platform/UserDefaults.h"
#include "ui/OwlIcon.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Taken while the application name is still the program's file name: the lock records it,
    // and a later start compares it with the running program's to tell a live lock from a
    // stale one.
    kestu::SingleInstanceLock instance;
    if (!instance.tryLock()) {
        std::puts("Kestu is already running.");
        return 0;
    }
    QApplication::setApplicationName(QStringLiteral("Kestu"));
    QApplication::setApplicationVersion(QStringLiteral(KESTU_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    const kestu::PanelFactories panels = kestu::panelFactories();
    kestu::AppDelegate delegate(panels, kestu::UserDefaults::standard());
    kestu::AppStateConfig config;
    config.panels = panels;
    kestu::AppState state(std::move(config));
    const QIcon appIcon = kestu::OwlIcon::icon();
    QApplication::setWindowIcon(appIcon);

    kestu::TrayHost tray(state, panels.makeMenuBarView, appIcon, appIcon);
    QObject::connect(&tray, &kestu::TrayHost::popoverShown, &delegate, [&] { delegate.setAppState(&state); });
    delegate.installQuitHandlers();
    tray.show();
    QTimer::singleShot(0, &delegate, &kestu::AppDelegate::applicationDidFinishLaunching);

    const int code = app.exec();
    // Everything of a session was saved on the way out; a decode still running on a worker
    // thread is not waited for.
    kestu::AppDelegate::exitProcess(code);
}
