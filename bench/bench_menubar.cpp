// Menu-bar window figures, on an X display with a window manager and an audio server:
//   scripts/test-env build/bench/bench_menubar
// Each figure is one named function in `figures` below; add a window's figures there.
//   settings window: first show() (four tabs built, shown and painted), a keystroke in an AWS
//     field (edited and stored)
//   popover: with 1,000 stored sessions, listing them, building the popover with its past-sessions
//     section and painting it the first time; one rename (written, listed again, rows rebuilt,
//     painted)
//   setup wizard: a page change (old page dropped, new one made, laid out and painted), an
//     availability check against the test audio server, and against a server that refuses or
//     never answers, with the longest stall of the UI thread meanwhile.
#include "PanelComposition.h"
#include "BenchAwait.h"
#include "app/AppState.h"
#include "app/HotkeyManager.h"
#include "core/SerialWorker.h"
#include "menubar/AWSTab.h"
#include "menubar/MenuBarView.h"
#include "menubar/PermissionChecker.h"
#include "menubar/SettingsWindowController.h"
#include "menubar/SetupWizardView.h"
#include "model/SessionManager.h"
#include "panels/HUDPanelController.h"
#include "panels/QueryInputController.h"
#include "panels/TranscriptPanelController.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QCoroTask>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

using namespace kestu;

namespace {

// The steady clock is not moved by changes to the system time, so a difference cannot jump or turn
// negative.
double msSince(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Spread {
    double median = 0, max = 0;
};

// The list is taken by value, so sorting leaves the caller's order alone. It must not be empty.
// With an even count the upper of the two middle values is used: for 20 times that is index 10,
// the eleventh smallest.
Spread spreadOf(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

// A time equal to the aim already counts as over. The mark is just printed: it neither stops the
// run nor changes the exit code.
void report(const char* what, double ms, double aim, const char* note = "")
{
    std::printf("%-52s %8.2f ms   (aim < %.0f ms)%s %s\n", what, ms, aim, ms < aim ? "" : "  OVER", note);
}

// The median is what gets compared with the aim; the maximum appears just in the note. The text is
// copied into a local buffer, which lives until the inner call has printed it.
void report(const char* what, const Spread& spread, double aim)
{
    char note[64];
    std::snprintf(note, sizeof note, "median; max %.2f ms", spread.max);
    report(what, spread.median, aim, note);
}

// The longest time the UI thread went without running a 10 ms timer while `work` ran.
struct Stall {
    double workMs = 0;
    double longestGapMs = 0;
};

// The ticks can run just when the work turns this thread's event loop. While the work blocks the
// thread no tick arrives, and the gap grows until the next one. With nothing blocking, the result
// stays near the 10 ms interval and does not drop to zero, so an aim has to lie above that.
Stall measureStall(const std::function<void()>& work)
{
    QTimer ticker;
    QElapsedTimer sinceTick;
    double longest = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });
    ticker.start(10);
    sinceTick.start();
    const auto start = std::chrono::steady_clock::now();
    work();
    const double ms = msSince(start);
    // The stretch after the last tick counts too. If the work takes 1000 ms and the last tick came
    // at 700 ms, this adds a gap of 300 ms; work that never turns the loop is reported as one gap
    // of its full length.
    longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
    return {ms, longest};
}

// The first show() is timed apart from the 20 that follow, because the first window in a process
// also pays for what later ones find already loaded. The inner block destroys that first
// controller before the repeated runs begin.
void settingsWindow()
{
    HotkeyManager hotkeys;
    {
        SettingsWindowController controller(hotkeys);
        const auto start = std::chrono::steady_clock::now();
        controller.show();
        // repaint() paints before it returns, whereas update() would leave the painting to a later
        // turn of the event loop, outside the measured time.
        controller.window()->repaint();
        report("settings: first show() in the process", msSince(start), 150);
    }
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) {
        // A new controller for each run makes the window be built again; showing the same one
        // twice would leave the building out. The events still queued are handled after the time
        // is taken.
        SettingsWindowController controller(hotkeys);
        const auto start = std::chrono::steady_clock::now();
        controller.show();
        controller.window()->repaint();
        times.push_back(msSince(start));
        QCoreApplication::processEvents();
    }
    report("settings: show() of a new window, 20 runs", spreadOf(times), 150);
}

void awsKeystroke()
{
    AWSTab tab(UserDefaults::standard());
    tab.show();
    // The field is found by its object name, so this text has to stay the same as the name the tab
    // gives it.
    auto* field = tab.findChild<QLineEdit*>(QStringLiteral("awsProfile"));
    std::vector<double> times;
    for (int i = 0; i < 50; ++i) {
        // Even runs type an x and odd runs erase one, 25 of each, so the text does not grow over
        // the 50 runs. The erasing key event carries no text.
        const bool erase = i % 2;
        const Qt::Key key = erase ? Qt::Key_Backspace : Qt::Key_X;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, erase ? QString() : QStringLiteral("x"));
        const auto start = std::chrono::steady_clock::now();
        // sendEvent() returns after the field has handled the key, so whatever the edit triggers
        // directly is inside the measured time.
        QApplication::sendEvent(field, &press);
        times.push_back(msSince(start));
    }
    report("settings: keystroke in an AWS field, stored, 50 runs", spreadOf(times), 5);
}

// The sessions are written to a temporary folder first, then an application state is opened on
// that folder. Five popovers are built from nothing for the opening figure, and one more stays
// open while ten sessions are renamed.
void popoverWithManySessions()
{
    constexpr int sessionCount = 1000;
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("sessions"));
    {
        SessionManager sessions(root);
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
        // Starts go back from one day ago in steps of an hour, and each session lasts 30 minutes,
        // so no two overlap. The last, i = 999, began 999 hours before the first.
        for (int i = 0; i < sessionCount; ++i) {
            const QDateTime began = start.addSecs(-3600LL * i);
            const QUrl folder = sessions.createSession(began);
            sessions.saveMetadata(SessionData(QUuid::createUuid(), began, began.addSecs(1800), 40 * i, i, i % 5,
                                              std::nullopt, {}),
                                  folder);
            // The folders differ on purpose: 500 of the 1,000 get a transcript file, and 334 get a
            // title (i = 0, 3, ... 999).
            if (i % 2 == 0)
                sessions.saveTranscriptJSON({}, folder);
            if (i % 3 == 0)
                sessions.renameSession(folder, QStringLiteral("Weekly sync %1").arg(i));
        }
    }
    // The state is given a pointer to these defaults, so they are declared before it and destroyed
    // after it. Settings, sessions and data all lie in the temporary folder, which keeps the run
    // away from the user's own.
    UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
    AppStateConfig config;
    config.panels = panelFactories();
    config.defaults = &defaults;
    config.sessionsRoot = root;
    config.applicationSupport = dir.filePath(QStringLiteral("data"));
    AppState state(std::move(config));

    std::vector<double> opens;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        // Listing the folders is inside the measured time, together with building the popup and
        // painting it.
        state.refreshPastSessions();
        QWidget popup(nullptr, Qt::Popup | Qt::FramelessWindowHint);
        auto* layout = new QVBoxLayout(&popup);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout hands the view to the popup as its child, so it is deleted with the popup at
        // the end of each run. That happens after the time is taken, so tearing down 1,000
        // sessions' worth of rows is not counted.
        layout->addWidget(new MenuBarView(state, QIcon()));
        popup.show();
        popup.repaint();
        opens.push_back(msSince(start));
        if (state.pastSessions().size() != sessionCount)
            std::printf("  (listed %lld sessions, not %d)\n", qlonglong(state.pastSessions().size()), sessionCount);
        popup.hide();
        QCoreApplication::processEvents();
    }
    report("popover: 1,000 sessions listed, built, painted, 5 runs", spreadOf(opens), 300);

    QWidget popup(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(&popup);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MenuBarView(state, QIcon()));
    popup.show();
    // Lets the first showing of this popup finish, so that its cost does not fall into the first
    // rename.
    QCoreApplication::processEvents();
    std::vector<double> renames;
    for (int run = 0; run < 10; ++run) {
        // Takes every seventh entry, 0 to 63. The entry is copied because the rename lists the
        // sessions again, which can replace the list a reference would point into.
        const SessionSummary entry = state.pastSessions().at(run * 7);
        const auto start = std::chrono::steady_clock::now();
        state.renameSession(entry, QStringLiteral("Renamed %1").arg(run));
        popup.repaint();
        renames.push_back(msSince(start));
        QCoreApplication::processEvents();
    }
    report("popover: one rename (write, list, rebuild), 10 runs", spreadOf(renames), 300);
}

void wizardPageChange()
{
    SetupWizardView view([] {}, UserDefaults::standard());
    view.show();
    QCoreApplication::processEvents();
    std::vector<double> times;
    for (int round = 0; round < 5; ++round) {
        // Each round walks to the last page and back to the first, so the next round starts from
        // the same place. With five steps that is 4 changes forward and 4 back, 8 a round and 40
        // in all; the count in the printed label is fixed text and has to follow totalSteps.
        for (int step = 0; step < 2 * (SetupWizardView::totalSteps - 1); ++step) {
            const bool forward = step < SetupWizardView::totalSteps - 1;
            const auto start = std::chrono::steady_clock::now();
            forward ? view.goNext() : view.goBack();
            // No exec() loop is running here, and processEvents() called at this level leaves
            // deferred deletions waiting. Sending them by hand removes the old page within the
            // measured time and keeps dropped pages from piling up over the rounds.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            view.repaint();
            times.push_back(msSince(start));
            QCoreApplication::processEvents();
        }
    }
    report("wizard: page change, 40 runs", spreadOf(times), 30);
}

// The check is timed against three servers in turn: the one the environment names, an address
// where nothing listens, and a socket that accepts and stays silent. The variable PULSE_SERVER
// picks the server, so the last two cases change it for the whole process.
void availabilityChecks()
{
    auto worker = std::make_shared<SerialWorker>(QStringLiteral("bench check"));
    std::vector<double> times;
    PermissionReport last;
    for (int i = 0; i < 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        last = bench::await(PermissionChecker::check(worker));
        times.push_back(msSince(start));
    }
    report("wizard: availability check, test audio server, 20 runs", spreadOf(times), 50);
    if (last.microphone.status != PermissionStatus::granted || last.screenRecording.status != PermissionStatus::granted)
        std::printf("  (the test server did not give both: run under scripts/test-env)\n");

    // Kept so that the address can be put back once both failing cases are done.
    const QByteArray server = qgetenv("PULSE_SERVER");
    QTemporaryDir dir;
    // The folder has just been created and holds no such socket, so connecting fails at once and
    // does not wait for a time limit.
    qputenv("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("nothing-here")).toUtf8());
    Stall refused = measureStall([&] { bench::await(PermissionChecker::check(worker)); });
    report("wizard: check, no server at the address", refused.workMs, 1000);
    report("  UI thread: longest stall meanwhile", refused.longestGapMs, 30);

    QLocalServer silent;
    silent.listen(dir.filePath(QStringLiteral("silent")));
    // Connections are taken off the queue but never read or answered. Each socket is a child of
    // the server object and stays open until that is destroyed, so the client sees an accepted
    // connection and silence, not a disconnect.
    QObject::connect(&silent, &QLocalServer::newConnection, [&] {
        while (silent.nextPendingConnection()) {
        }
    });
    qputenv("PULSE_SERVER", "unix:" + silent.fullServerName().toUtf8());
    Stall hung = measureStall([&] { bench::await(PermissionChecker::check(worker)); });
    // The aim allows 100 ms on top of the one-second limit, since this check cannot end before the
    // limit runs out.
    report("wizard: check, server that never answers (1 s limit)", hung.workMs, 1100);
    report("  UI thread: longest stall meanwhile", hung.longestGapMs, 30);
    qputenv("PULSE_SERVER", server);
}

// The line read from /proc/loadavg ends with its own newline, so the format has none. Where the
// file cannot be opened nothing is printed.
void printLoad(const char* when)
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (file.open(QIODevice::ReadOnly))
        std::printf("load average %s: %s", when, file.readLine().constData());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    printLoad("before");
    // The figures run in this order in one process. settingsWindow has to stay first, because its
    // first figure is the first show() of the process.
    const std::vector<std::function<void()>> figures = {
        settingsWindow,
        awsKeystroke,
        popoverWithManySessions,
        wizardPageChange,
        availabilityChecks,
    };
    for (const auto& figure : figures)
        figure();
    printLoad("after");
    return 0;
}
