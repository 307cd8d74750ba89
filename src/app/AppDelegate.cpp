/*
 * Chooses at launch whether to open the setup wizard, and gathers the quit requests in one slot
 * that stops an active session before it ends the event loop. setAppState() and
 * installQuitHandlers() make the connections that lead there. The state is held through a weak
 * pointer, so quitting also works before one is set or after it is gone.
 */
#include "app/AppDelegate.h"

#include "app/AppState.h"
#include "model/SettingsStore.h"
#include "platform/UnixSignalWatcher.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace kestu {

AppDelegate::AppDelegate(PanelFactories panels, UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_panels(std::move(panels))
    , m_defaults(defaults)
{
}

AppDelegate::~AppDelegate() = default;

AppState* AppDelegate::appState() const
{
    return m_appState.data();
}

void AppDelegate::setAppState(AppState* state)
{
    if (m_appState == state)
        return;
    // The old state's connection goes first, so a replaced state can no longer quit the
    // application.
    disconnect(m_quitRequest);
    m_appState = state;
    if (state)
        m_quitRequest = connect(state, &AppState::quitRequested, this, &AppDelegate::shouldTerminate);
}

void AppDelegate::applicationDidFinishLaunching()
{
    Q_ASSERT(thread() == QThread::currentThread());
    if (SettingsStore(m_defaults).hasCompletedSetup())
        return;
    QPointer<AppDelegate> self(this);
    m_wizardController = m_panels.makeSetupWizard([self] {
        // The wizard calls back from inside itself: release it once it has returned.
        QMetaObject::invokeMethod(
            self.data(), [self] { if (self) self->m_wizardController.reset(); }, Qt::QueuedConnection);
    });
    m_wizardController->show();
}

void AppDelegate::shouldTerminate()
{
    Q_ASSERT(thread() == QThread::currentThread());
    if (AppState* state = m_appState.data(); state && state->isSessionActive())
        state->stopSessionSync();
    // Leaving the event loop emits aboutToQuit, whose handler calls stopSessionSync() again after
    // the teardown above.
    QCoreApplication::exit(0);
}

void AppDelegate::installQuitHandlers()
{
    m_signals = std::make_unique<UnixSignalWatcher>(std::initializer_list<int> {SIGTERM, SIGINT, SIGHUP});
    connect(m_signals.get(), &UnixSignalWatcher::received, this, &AppDelegate::shouldTerminate);
    // The cast gives null for an application without a GUI, which then has no logout request to
    // connect.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Logging out of the X session: save while the session manager waits for us.
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { shouldTerminate(); },
                Qt::DirectConnection);
    }
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        if (AppState* state = m_appState.data())
            state->stopSessionSync();
    });
}

void AppDelegate::exitProcess(int code)
{
    // _exit() skips the stdio flush, the atexit handlers and static destructors, so buffered
    // output must be written first.
    std::fflush(nullptr);
    ::_exit(code);
}

} // namespace kestu
