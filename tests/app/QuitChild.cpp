// The program the quit tests (QuitTest.cpp) start and then end with a signal: a session that is
// decoding, or still loading its models, when the signal comes, and named while it runs.
//   app_quit_child <folder> decode|start
// Keeps its settings, sessions and data in <folder>; prints "ready" once the session is there.
#include "SessionFixture.h"
#include "app/AppDelegate.h"

#include <QApplication>

#include <cstdio>

using namespace kestu;
using namespace kestu::test;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3 || (arguments[2] != u"decode" && arguments[2] != u"start")) {
        std::fputs("usage: app_quit_child <folder> decode|start\n", stderr);
        return 2;
    }
    const QString folder = arguments[1];
    const bool duringStart = arguments[2] == u"start";

    auto log = std::make_shared<PanelLog>();
    auto speech = std::make_shared<ScriptedSpeechFactory>(log);
    UserDefaults defaults(folder + QStringLiteral("/settings.json"));
    defaults.set(SettingsStore::Key::whisperModel, "tiny");
    defaults.set(SettingsStore::Key::hasCompletedSetup, true);
    AppStateConfig config;
    config.panels = fakePanelFactories(log);
    config.defaults = &defaults;
    config.sessionsRoot = folder + QStringLiteral("/sessions");
    config.applicationSupport = folder + QStringLiteral("/data");
    config.speechEngineFactory = speech;
    config.inhibitor = std::make_shared<LogindInhibitor>(QDBusConnection::sessionBus());
    config.durations.transcriptionCheckInterval = std::chrono::milliseconds(50);
    AppState state(config);
    AppDelegate delegate(config.panels, defaults);
    delegate.setAppState(&state);
    delegate.installQuitHandlers();
    delegate.applicationDidFinishLaunching();

    Gate gate;
    if (duringStart)
        speech->gate = gate.future();  // the start waits for its models forever
    else
        speech->script->holding = true;  // the first decode never ends
    state.startSession();
    bool there = false;
    if (duringStart) {
        there = waitUntil([&] { return speech->creations >= 1; }, 30000);
    } else {
        feed(state.audioCaptureManager().bufferManagerRef());
        there = waitUntil([&] { return speech->script->entered.tryAcquire(); }, 30000);
    }
    if (!there) {
        std::fputs(duringStart ? "app_quit_child: the models were never asked for\n"
                               : "app_quit_child: no decode began\n",
                   stderr);
        return 1;
    }
    // Named while it runs, before its folder holds a record: the quit saves the name.
    state.refreshPastSessions();
    if (state.pastSessions().size() != 1) {
        std::fputs("app_quit_child: the running session is not listed\n", stderr);
        return 1;
    }
    state.renameSession(state.pastSessions().first(), QStringLiteral("Named while running"));
    std::puts("ready");
    std::fflush(stdout);
    const int code = QCoreApplication::exec();
    AppDelegate::exitProcess(code);
}
