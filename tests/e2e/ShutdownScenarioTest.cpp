// Nothing of a running session is lost on the way out: a SIGTERM, and a logout through the X
// session manager, both save the session completely and end the program with status 0.
#include "SessionScenario.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>

namespace kestu::e2e {
namespace {

using nlohmann::json;

// Runs a session until the transcript panel shows system-audio lines; returns how many.
int runSessionWithLines(E2EHarness& harness)
{
    if (!startSessionFromLauncher(harness)) {
        ADD_FAILURE() << "the session did not start\n" << harness.describeAll().toStdString();
        return 0;
    }
    if (!speakAndWaitForRows(harness, QStringLiteral("kestu_speaker"), QStringLiteral("REMOTE"), 0)) {
        ADD_FAILURE() << "no system-audio line appeared\n" << harness.describeAll().toStdString();
        return 0;
    }
    return harness.transcriptRowCount(QStringLiteral("REMOTE"));
}

// Detections run one after another: once the second was asked, the first answer (the brief)
// is in the session's memory. Each runs over the lines that came since the one before, so the
// speech goes on until the second was asked. The deadline only ends a wait for what never comes.
bool detectionAnswered(E2EHarness& harness)
{
    return speakUntil(harness, {QStringLiteral("kestu_speaker")},
                      [&] { return harness.languageModelRequests().size() >= 2; });
}

// The one session folder holds every file of a finished session, with at least `lines`
// system-audio lines and the brief the language model gave.
void expectSavedSession(const E2EHarness& harness, int lines)
{
    const QStringList folders = harness.sessionFolders();
    ASSERT_EQ(folders.size(), 1) << folders.join(QLatin1Char(' ')).toStdString();
    const QDir folder(folders.first());

    const json session = readJson(folder.filePath(QStringLiteral("session.json")));
    ASSERT_TRUE(session.is_object()) << "session.json";
    EXPECT_TRUE(session.contains("endTime") && session["endTime"].is_string()) << session.dump();

    const json transcript = readJson(folder.filePath(QStringLiteral("transcript.json")));
    ASSERT_TRUE(transcript.is_array()) << "transcript.json";
    int remote = 0;
    for (const json& line : transcript)
        remote += line.value("speaker", std::string()) == "remote" ? 1 : 0;
    EXPECT_GE(remote, lines) << transcript.dump();

    EXPECT_TRUE(readJson(folder.filePath(QStringLiteral("cards.json"))).is_array()) << "cards.json";
    const json memory = readJson(folder.filePath(QStringLiteral("session_memory.json")));
    ASSERT_TRUE(memory.is_object()) << "session_memory.json";
    EXPECT_EQ(memory.value("brief", std::string()), "A planning meeting.") << memory.dump();

    EXPECT_GT(QFileInfo(folder.filePath(QStringLiteral("report.md"))).size(), 0) << "report.md";
    // No half-written file is left beside them.
    for (const QString& name : folder.entryList(QDir::Files))
        EXPECT_FALSE(name.endsWith(QLatin1String(".tmp")) || name.contains(QLatin1String(".new"))) << name.toStdString();
}

TEST(ShutdownScenario, SigtermDuringASessionSavesItAndExitsWithZero)
{
    E2EHarness harness;
    ASSERT_TRUE(launchSetUpUser(harness, quietScript()));
    const int lines = runSessionWithLines(harness);
    ASSERT_GT(lines, 0);
    ASSERT_TRUE(detectionAnswered(harness));

    EXPECT_EQ(harness.terminate(SIGTERM), 0) << harness.output().toStdString();
    expectSavedSession(harness, lines);
}

TEST(ShutdownScenario, LogoutThroughTheSessionManagerSavesTheSessionAndExitsWithZero)
{
    E2EHarness harness;
    ASSERT_TRUE(harness.startSessionManager());
    QProcessEnvironment joined;
    joined.insert(QStringLiteral("SESSION_MANAGER"), harness.sessionManagerAddress());
    ASSERT_TRUE(launchSetUpUser(harness, quietScript(), joined));
    const int lines = runSessionWithLines(harness);
    ASSERT_GT(lines, 0);
    ASSERT_TRUE(detectionAnswered(harness));

    ASSERT_TRUE(harness.logout());
    EXPECT_EQ(harness.waitForExit(), 0) << harness.output().toStdString();
    expectSavedSession(harness, lines);
    // The program answered the session manager: the logout completed.
    EXPECT_TRUE(harness.sessionManagerEnded(30000));
}

} // namespace
} // namespace kestu::e2e
