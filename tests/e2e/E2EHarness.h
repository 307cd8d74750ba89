#pragma once
// One end-to-end scenario's world: the real kestu program in its own process with a fresh home,
// the language model answered by the fake-converse program, the speech model served over HTTP
// on 127.0.0.1, and the program read and driven from outside: the accessibility tree, the window
// manager's list of windows, X input (xdotool) and files on disk. Runs on the test process's own
// X server, window manager, session bus and audio server (support/TestWorld.h).
#include "AccessibleTree.h"
#include "WhisperTestModel.h"
#include "support/LocalHttpServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace kestu::e2e {

class E2EHarness {
public:
    E2EHarness();
    ~E2EHarness();
    E2EHarness(const E2EHarness&) = delete;
    E2EHarness& operator=(const E2EHarness&) = delete;

    // Folders of this scenario's user.
    QString home() const { return m_home.path(); }
    QString configHome() const { return home() + QStringLiteral("/.config"); }
    QString dataHome() const { return home() + QStringLiteral("/.local/share"); }
    QString sessionsFolder() const { return home() + QStringLiteral("/Documents/Kestu/sessions"); }

    // Writes keys into the user's settings file (merging with what is there).
    void writeSettings(const nlohmann::json& values) const;

    // Starts the fake language model with `script` (see tools/fake_converse.cpp) and writes the
    // AWS files that point the program at it. `setScript` replaces the script while it runs.
    bool startLanguageModel(const nlohmann::json& script);
    void setScript(const nlohmann::json& script) const;
    // Every request the fake language model received so far, oldest first.
    std::vector<nlohmann::json> languageModelRequests() const;

    // Serves a random-weight model as the "tiny" speech model; the program downloads it on first
    // use. By default one whose decoder says one word for every chunk it is given, whatever it
    // hears: a source's transcript grows by a line each transcription turn while the source
    // captures, on a loaded machine as on a quiet one (a random decoder writes text for some
    // chunks only, by chance). Benchmarks serve the published shapes.
    static WhisperTestModelDims speakingModel();
    bool serveSpeechModel(const WhisperTestModelDims& dims = speakingModel());
    int speechModelDownloads() const;

    // Optional parts of the desktop, stopped with the harness; each returns once it serves the
    // display (owns the tray's or the compositing manager's selection).
    bool startTrayHost();
    bool startCompositor();

    // Starts the program (again, after a quit). Environment additions apply to this run.
    bool launch(const QProcessEnvironment& extra = {});
    bool isRunning() const;
    qint64 pid() const;
    // Sends a signal and waits for the exit; the exit status, or -1 when it did not end in time.
    int terminate(int signal, int ms = 30000);
    int waitForExit(int ms = 30000);
    QString output() const;   // standard error and output so far

    AccessibleTree& tree() { return *m_tree; }
    Accessible app() const;
    // A showing window of the program with that exact name (null when none within `ms`).
    Accessible waitForWindow(const QString& name, int ms = 30000);
    // Turns the event loop until `condition` holds; false after `ms`.
    static bool waitFor(const std::function<bool()>& condition, int ms = 30000);

    // ---- Driving a session (shutdown, fault and no-tray scenarios) ----
    // Opens the popover as a user does, clicking with X input the launcher button the program
    // shows at the top of the screen when no tray host runs (the tray icon when one does), and
    // again while a click opened nothing; true once the popover shows, at once when it does.
    bool clickLauncher(int ms = 30000);
    // The showing popover: the program's popup holding the session button; null when none.
    Accessible popover() const;
    // Presses the popover's session button named `from` (opening the popover first when needed),
    // then waits until it reads `to` and is enabled (a start reads "Getting ready..." while the
    // speech model loads), opening the popover again: the press closes it.
    bool pressSessionButton(const QString& from, const QString& to, int ms = 60000);
    // Transcript rows of the showing transcript panel whose accessible text names that source
    // ("REMOTE", "LOCAL"); -1 when the panel is not showing.
    int transcriptRowCount(const QString& source) const;
    // Every accessible name and text under `root`, depth first, showing nodes only.
    static QStringList texts(const Accessible& root);
    // One line per node under `root` (role, name, text), indented by depth: failure output.
    static QString describe(const Accessible& root);
    // describe() of the program's windows and showing popups.
    QString describeAll() const;
    // The session folders under sessionsFolder(), oldest first.
    QStringList sessionFolders() const;

    // An X session manager of the test's own: Debian's xsm, with no saved session and a startup
    // file that only reports the address clients join it by. Programs launched with
    // SESSION_MANAGER=sessionManagerAddress() become its clients.
    bool startSessionManager();
    QString sessionManagerAddress() const { return m_sessionManagerAddress; }
    // Logs out: xsm asks every client to save its state, then to exit (its answer to SIGTERM
    // is a fast shutdown without interaction). Returns once asked.
    bool logout();
    // True once xsm has ended within `ms`.
    bool sessionManagerEnded(int ms);

    // Runs xdotool with the arguments; true on success.
    static bool xdotool(const QStringList& arguments);
    // Saves a screenshot of the whole screen as <build>/e2e-screenshots/<name>.png.
    static QString screenshot(const QString& name);
    // Plays `text` as speech into a sink of the audio server ("kestu_speaker", "kestu_mic_feed").
    static bool speak(const QString& sink, const QString& text);

    // ---- Acting as the user (X input; the accessibility tree) ----
    // The first node matching `match` in the program's showing windows and popups, or null.
    Accessible findShowing(const std::function<bool(const Accessible&)>& match) const;
    // Waits for a showing node of that role (any role when empty) and exact name anywhere in
    // the program.
    Accessible waitForShowing(const QString& role, const QString& name, int ms = 30000) const;
    // Waits for a viewable X window with exactly that title and has the window manager make it
    // the active one; false when that did not come about within `ms`.
    static bool activateWindow(const QString& title, int ms = 30000);
    // Presses keys ("Return", "ctrl+Return", "Tab") / types text where the keyboard focus is,
    // once `focus` (a window of the program, or a control in it) holds it as the program tells
    // assistive tools: sent earlier, they would reach another window. False, nothing sent, when
    // the focus did not come within `ms`.
    static bool key(const QString& keys, const Accessible& focus, int ms = 20000);
    // Presses a global shortcut that opens a window of the program, and types `text` once a text
    // field there holds the keyboard focus: typed earlier, it would reach whichever window had
    // the focus before. False, nothing typed, when none took the focus within `ms`.
    bool typeInWindowOpenedBy(const QString& keys, const QString& text, int ms = 20000) const;
    // The showing text field of the program that holds the keyboard focus; null when none.
    Accessible focusedTextField() const;
    // Presses a global shortcut: it reaches the program wherever the focus is.
    static bool shortcut(const QString& keys);
    // Clicks the middle of a node with the mouse (for what only reacts to clicks), once a click
    // there reaches a window of the program; false, nothing clicked, when none came within `ms`.
    bool click(const Accessible& node, int ms = 20000) const;
    // Plays speech into a sink like speak(), without waiting; the playback ends with the process.
    std::unique_ptr<QProcess> startSpeaking(const QString& sink, const QString& text);
    // Writes a scenario's step with the time to standard error (where a hang was).
    static void note(const QString& step);
    // Clicks the program's icon in the tray once (startTrayHost() first).
    bool clickTrayIcon();
    // Opens the popover (a tray click) when closed, clicking again while a click opened
    // nothing, and waits until it shows a push button of that name; closePopover() closes it
    // when open (Escape) and waits until the bus tells it is closed.
    bool openPopover(const QString& buttonName, int ms = 30000);
    bool isPopoverOpen() const;
    void closePopover();
    // Presses the popover's push button of that name once it is enabled, opening the popover
    // first when needed. The session button closes the popover: returns once the bus tells so.
    bool pressInPopover(const QString& buttonName, int ms = 30000);
    // The rows of the transcript panel as read out ("<time> <SOURCE> <text>"), top first.
    QStringList transcriptRows() const;

private:
    // A showing window of the running program with that exact name; null when none.
    Accessible programWindow(const QString& name) const;
    QProcess* startHelper(const QString& program, const QStringList& arguments);
    // Clicks at a root position once a click there reaches a window of the process `pid`.
    static bool clickProgramAt(QPoint position, qint64 pid, int ms);
    // One click on the tray icon when a tray host runs, else on the launcher.
    bool clickIcon(const QDeadlineTimer& deadline);
    // Clicks the icon until the popover shows; call it while the bus tells it is closed.
    bool clickUntilPopoverShows(const QDeadlineTimer& deadline);
    // The popover's push button of that name (and enabled, when asked), the popover opened
    // whenever it is closed; null when none came about by the deadline.
    Accessible popoverButton(const QString& name, bool enabled, const QDeadlineTimer& deadline);

    QTemporaryDir m_home;
    QTemporaryDir m_work;
    AccessibleTree* m_tree;   // the process's, kept from one scenario to the next
    std::unique_ptr<test::LocalHttpServer> m_modelServer;
    std::vector<QProcess*> m_helpers;   // stopped in reverse order
    QProcess* m_app = nullptr;
    QString m_output;
    QString m_languageModelUrl;
    QProcess* m_sessionManager = nullptr;   // also in m_helpers
    bool m_trayHost = false;   // the popover opens from the tray icon, not the launcher
    QString m_sessionManagerAddress;
};

} // namespace kestu::e2e
