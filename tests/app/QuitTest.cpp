// Quitting: a helper program (QuitChild.cpp) runs a session and is ended with a signal; the real
// application refuses a second instance and takes over a stale lock.
#include "SessionFixture.h"
#include "support/QtPrinters.h"
#include "support/TestXDisplay.h"

#include <QProcess>

#include <csignal>

using namespace kestu;
using namespace kestu::test;

namespace {

// Starts the helper with a session in `folder`; returns the process once it said "ready".
std::unique_ptr<QProcess> startChild(const QString& folder, const QString& mode)
{
    auto child = std::make_unique<QProcess>();
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start(QStringLiteral(KESTU_QUIT_CHILD_PATH), {folder, mode});
    if (!child->waitForStarted(30000))
        return nullptr;
    bool ready = false;
    waitUntil([&] {
        while (!ready && child->canReadLine())
            ready = child->readLine().startsWith("ready");
        return ready || child->state() == QProcess::NotRunning;
    }, 30000);
    return ready ? std::move(child) : nullptr;
}

// Sends the signal to the running process only: a process that has ended has the id 0, and
// kill(0, ...) would reach every process of the test's own group.
bool signalProcess(QProcess& process, int signalNumber)
{
    const qint64 pid = process.processId();
    return process.state() == QProcess::Running && pid > 0 && ::kill(pid_t(pid), signalNumber) == 0;
}

// Whether the process handles the signal itself (SigCgt in /proc/PID/status): the application
// takes its lock first thing and its quit handlers a moment later, once it is set up.
bool catchesSignal(qint64 pid, int signalNumber)
{
    const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signalNumber - 1)) & 1;
    }
    return false;
}

} // namespace

TEST(Quit, ASignalSavesTheRunningSessionAndEndsAtOnce)
{
    const struct {
        int signalNumber;
        const char* mode;
    } cases[] = {{SIGTERM, "decode"}, {SIGINT, "decode"}, {SIGHUP, "decode"}, {SIGTERM, "start"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signalNumber)) + " during the " + c.mode);
        QTemporaryDir dir;
        auto child = startChild(dir.path(), QString::fromLatin1(c.mode));
        ASSERT_TRUE(child);
        ASSERT_TRUE(signalProcess(*child, c.signalNumber));
        // What it would wait for never ends (see QuitChild.cpp).
        ASSERT_TRUE(child->waitForFinished(30000)) << "the quit waited for something";
        EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child->exitCode(), 0);
        const QList<SessionSummary> sessions = SessionManager(dir.path() + QStringLiteral("/sessions")).listSessions();
        ASSERT_EQ(sessions.size(), 1);
        EXPECT_EQ(QDir(sessions.first().directoryURL.toLocalFile()).entryList(QDir::Files, QDir::Name),
                  (QStringList {"cards.json", "report.md", "session.json", "session_memory.json", "transcript.json"}));
        EXPECT_TRUE(sessions.first().endTime());
        EXPECT_EQ(sessions.first().displayName(), QStringLiteral("Named while running"));
    }
}

namespace {

// The application itself with a private runtime folder (where its lock lives), on a display of
// its own: on first run it opens the setup wizard, which would take the focus on the shared one.
std::unique_ptr<QProcess> startKestu(const QString& runtimeDir, const QByteArray& display)
{
    auto app = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    app->setProcessEnvironment(env);
    app->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app->start(QStringLiteral(KESTU_APP_PATH), {});
    return app;
}

} // namespace

TEST(Quit, ASecondInstanceLeavesAndAStaleLockIsTakenOver)
{
    QTemporaryDir runtime;
    const PrivateXServer display;
    ASSERT_TRUE(display.isRunning());
    const QString lockPath = runtime.filePath(QStringLiteral("kestu.lock"));

    // A lock left by a process that is gone.
    QProcess gone;
    gone.start(QStringLiteral("sleep"), {QStringLiteral("0.1")});
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 gonePid = gone.processId();  // 0 once the process has ended
    ASSERT_TRUE(gone.waitForFinished());
    ASSERT_TRUE(writeFile(lockPath, QByteArray::number(gonePid) + "\nkestu\n" + QSysInfo::machineHostName().toUtf8() + "\n"));

    auto first = startKestu(runtime.path(), display.displayName());
    ASSERT_TRUE(first->waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return readFile(lockPath).startsWith(QByteArray::number(first->processId())); }, 30000))
        << "the stale lock is taken over";

    auto second = startKestu(runtime.path(), display.displayName());
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(second->readAllStandardOutput().trimmed(), "Kestu is already running.");
    EXPECT_EQ(first->state(), QProcess::Running);

    ASSERT_TRUE(waitUntil([&] { return catchesSignal(first->processId(), SIGTERM); }, 30000));
    ASSERT_TRUE(signalProcess(*first, SIGTERM));
    ASSERT_TRUE(first->waitForFinished(30000));
    EXPECT_EQ(first->exitCode(), 0);
}
