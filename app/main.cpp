// Kestu: a real-time meeting assistant that lives in the system tray.
#include "StandInPanels.h"
#include "app/AppDelegate.h"
#include "app/AppState.h"
#include "app/SingleInstanceLock.h"
#include "app/TrayHost.h"
#include "menubar/SettingsWindowController.h"
#include "menubar/SetupWizardController.h"
#include "platform/UserDefaults.h"
#include "ui/OwlIcon.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestu"));
    QApplication::setApplicationVersion(QStringLiteral(KESTU_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    kestu::SingleInstanceLock instance;
    if (!instance.tryLock()) {
        std::puts("Kestu is already running.");
        return 0;
    }

    kestu::PanelFactories panels = kestu::standInPanelFactories();
    panels.makeSettingsWindow = [](kestu::HotkeyManager& hotkeys) {
        return std::make_unique<kestu::SettingsWindowController>(hotkeys);
    };
    panels.makeSetupWizard = [](std::function<void()> onComplete) {
        return std::make_unique<kestu::SetupWizardController>(std::move(onComplete));
    };
    kestu::AppDelegate delegate(panels, kestu::UserDefaults::standard());
    kestu::AppStateConfig config;
    config.panels = panels;
    kestu::AppState state(std::move(config));
    const QIcon appIcon = kestu::OwlIcon::icon();
    QApplication::setWindowIcon(appIcon);

    kestu::TrayHost tray(state, panels.makeMenuBarView, appIcon, appIcon, [&] { delegate.setAppState(&state); });
    delegate.installQuitHandlers();
    tray.show();
    QTimer::singleShot(0, &delegate, &kestu::AppDelegate::applicationDidFinishLaunching);

    const int code = app.exec();
    // Everything of a session was saved on the way out; a decode still running on a worker
    // thread is not waited for.
    kestu::AppDelegate::exitProcess(code);
}
