#pragma once
#include "app/PanelServices.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace kestu {

class AppState;
class UnixSignalWatcher;
class UserDefaults;

// The application's launch and quit decisions. At launch it opens the first-run setup wizard
// while setup is not complete. Every way of quitting ends in `shouldTerminate()`: the popover's
// quit button (AppState::quitRequested), SIGTERM, SIGINT and SIGHUP, and the X session's
// logout; `aboutToQuit` is the last net for a quit from anywhere else. Closing the last window
// never quits. UI thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate(PanelFactories panels, UserDefaults& defaults, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The running state, held weakly; the tray host sets it when the popover is first shown.
    AppState* appState() const;
    void setAppState(AppState* state);

    // Opens the setup wizard when "hasCompletedSetup" is not true.
    void applicationDidFinishLaunching();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    bool isWizardOpen() const { return m_wizardController != nullptr; }

    // Tears a running session down (its files are written before this returns), then ends
    // the event loop. Never waits for anything else and is never refused.
    void shouldTerminate();

    // Connects the quit routes named in the class comment.
    void installQuitHandlers();

    // Ends the process with `code` once the event loop has returned: output is flushed, and
    // nothing waits for a speech decode or download still running on a worker thread.
    [[noreturn]] static void exitProcess(int code);

private:
    PanelFactories m_panels;
    UserDefaults& m_defaults;
    QPointer<AppState> m_appState;
    std::unique_ptr<SetupWizardControllerProtocol> m_wizardController;
    std::unique_ptr<UnixSignalWatcher> m_signals;
    QMetaObject::Connection m_quitRequest;
};

} // namespace kestu
