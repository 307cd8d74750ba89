// What a test process starts (its X server, window manager, bus and audio servers) ends with it,
// also when the process is killed: CTest kills a test that runs out of time, and a crash ends a
// process as abruptly.
#include "support/AudioTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <signal.h>
#include <unistd.h>

using namespace kestu;

namespace {

// The processes whose environment or command line mentions `path`, each as "pid name".
QStringList processesMentioning(const QByteArray& path)
{
    QStringList found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isProcess = false;
        entry.toLongLong(&isProcess);
        const QString process = QStringLiteral("/proc/") + entry;
        if (isProcess
            && (test::readFile(process + QStringLiteral("/environ")).contains(path)
                || test::readFile(process + QStringLiteral("/cmdline")).contains(path)))
            found << entry + QLatin1Char(' ') + QString::fromUtf8(test::readFile(process + QStringLiteral("/comm")).trimmed());
    }
    return found;
}

bool hasProcessNamed(const QStringList& processes, const QString& name)
{
    return std::any_of(processes.begin(), processes.end(),
                       [&name](const QString& process) { return process.section(QLatin1Char(' '), 1) == name; });
}

// The state letter of a process (/proc/PID/stat): 'T' while it is stopped; none when it is gone.
std::optional<char> stateOf(const QString& pid)
{
    const QByteArray stat = test::readFile(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
    const qsizetype end = stat.lastIndexOf(')');
    return end < 0 || end + 2 >= stat.size() ? std::nullopt : std::optional<char>(stat.at(end + 2));
}

// The child: builds its world and an audio server of the test's own, says so, and waits to be
// killed.
void holdTheWorld(const QString& ready)
{
    test::PrivatePulseServer own;
    ASSERT_TRUE(own.isRunning()) << own.log().toStdString();
    ASSERT_TRUE(test::writeFile(ready, "ready"));
    for (;;)
        ::pause();
}

// This program runs again as a child with its temporary folder in a folder of the test's own, so
// everything the child starts names that folder (its HOME, TMPDIR or runtime folder). Once its
// world is up (and, in a stuttering world, once it has paused one of the programs it started)
// the child is killed, and nothing it started may be left, running or stopped.
void killTheChildOf(const char* testName, bool stutter)
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/kestu-world-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    const QByteArray path = QFile::encodeName(folder.path());
    const QString ready = folder.filePath(QStringLiteral("ready"));
    test::ChildProcess child;
    ASSERT_TRUE(child.start({QFile::encodeName(QCoreApplication::applicationFilePath()),
                             QByteArray("--gtest_filter=TestWorld.") + testName},
                            {"TMPDIR=" + path, "KESTU_WORLD_HOLDER_READY=" + QFile::encodeName(ready),
                             "KESTU_TEST_STUTTER=" + QByteArray(stutter ? "7" : "")},
                            /*readyFd=*/false, /*showErrors=*/true));
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(ready) || !child.isRunning(); }, 90000));
    ASSERT_TRUE(QFile::exists(ready)) << "the child ended before its world was up";

    const QStringList started = processesMentioning(path);
    QStringList expected{QStringLiteral("Xvfb"), QStringLiteral("openbox"), QStringLiteral("dbus-daemon")};
    if (test::audioServerKind() == test::AudioServerKind::pipeWire)
        expected << QStringLiteral("pipewire") << QStringLiteral("wireplumber") << QStringLiteral("pipewire-pulse");
    else
        expected << QStringLiteral("pulseaudio");
    for (const QString& name : expected)
        EXPECT_TRUE(hasProcessNamed(started, name)) << name.toStdString() << " not among " << started.join(", ").toStdString();

    if (stutter) {
        // Killed while the supervisor holds a program paused: that one must be resumed to end.
        ASSERT_TRUE(test::waitUntil([&] {
            return std::any_of(started.begin(), started.end(), [](const QString& process) {
                return stateOf(process.section(QLatin1Char(' '), 0, 0)) == 'T';
            });
        })) << "the stuttering world paused none of " << started.join(", ").toStdString();
    }
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    ASSERT_TRUE(test::waitUntil([&] { return !child.isRunning(); }));
    QStringList left;
    EXPECT_TRUE(test::waitUntil([&] {
        left = processesMentioning(path);
        return left.isEmpty();
    })) << "still running: " << left.join(", ").toStdString();
}

TEST(TestWorld, EndsWithItsProcessAlsoWhenKilled)
{
    if (const QString ready = qEnvironmentVariable("KESTU_WORLD_HOLDER_READY"); !ready.isEmpty())
        return holdTheWorld(ready);
    killTheChildOf("EndsWithItsProcessAlsoWhenKilled", false);
}

// A stuttering world's supervisor ends with it too, and resumes what it paused first: a stopped
// server does not act on the signal that ends it.
TEST(TestWorld, AStutteringWorldEndsResumedAlsoWhenKilled)
{
    if (const QString ready = qEnvironmentVariable("KESTU_WORLD_HOLDER_READY"); !ready.isEmpty())
        return holdTheWorld(ready);
    killTheChildOf("AStutteringWorldEndsResumedAlsoWhenKilled", true);
}

} // namespace
