// Resuming a past session in the real program: a short session, quit, start again, pick the
// session in the popover's list, resume it, speak again, stop. The session stays one folder,
// its old lines first and the new ones after, one segment per run.
#include "E2EHarness.h"
#include "SessionScript.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <string>

namespace kestu::e2e {
namespace {

using nlohmann::json;

json readJson(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? json::parse(file.readAll().toStdString(), nullptr, false) : json();
}

// The lines of a saved transcript said by "remote" or "local".
int linesOf(const json& transcript, const char* speaker)
{
    return int(std::count_if(transcript.begin(), transcript.end(),
                             [&](const json& line) { return line.value("speaker", std::string()) == speaker; }));
}

TEST(ResumeScenario, ResumedSessionAppendsToTheSameFolder)
{
    E2EHarness harness;
    ASSERT_TRUE(session::launchWithTrayHost(harness));

    E2EHarness::note(QStringLiteral("first session"));
    // A first, short session.
    ASSERT_TRUE(harness.pressInPopover(QStringLiteral("Start New Session")));
    ASSERT_FALSE(harness.waitForWindow(QStringLiteral("Transcript"), 60000).isNull()) << "the session did not start";
    harness.closePopover();
    // Speech until a line comes (a transcription turn runs every 10 s).
    ASSERT_TRUE(E2EHarness::waitFor([&] {
        E2EHarness::speak(QStringLiteral("kestu_speaker"),
                          QStringLiteral("This is the first part of the meeting about the budget and the launch."));
        return harness.transcriptRowCount(QStringLiteral("REMOTE")) > 0;
    }, 90000));
    ASSERT_TRUE(harness.pressInPopover(QStringLiteral("Stop Session")));
    ASSERT_TRUE(harness.openPopover(QStringLiteral("Start New Session"))) << "the session did not stop";

    const QStringList firstFolders = QDir(harness.sessionsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(firstFolders.size(), 1);
    const QString folder = harness.sessionsFolder() + QLatin1Char('/') + firstFolders.first() + QLatin1Char('/');
    const json before = readJson(folder + QStringLiteral("transcript.json"));
    ASSERT_TRUE(before.is_array());
    ASSERT_FALSE(before.empty());

    E2EHarness::note(QStringLiteral("quit and start again"));
    // Quit from the popover, and start again.
    ASSERT_TRUE(harness.pressInPopover(QStringLiteral("Quit")));
    ASSERT_EQ(harness.waitForExit(), 0);
    ASSERT_TRUE(harness.launch());

    E2EHarness::note(QStringLiteral("resume"));
    // The past session, picked in the list, is resumed.
    ASSERT_TRUE(harness.openPopover(QStringLiteral("Start New Session")));
    Accessible row;
    ASSERT_TRUE(E2EHarness::waitFor([&] {
        row = harness.findShowing([](const Accessible& node) { return node.role() == QLatin1String("list item"); });
        return !row.isNull() && !row.extents().isEmpty();
    })) << "the past session is not listed";
    E2EHarness::screenshot(QStringLiteral("popover-past-sessions"));
    // The row's text part selects it (the buttons sit at its right end).
    const QRect box = row.extents();
    ASSERT_TRUE(E2EHarness::xdotool({QStringLiteral("mousemove"), QString::number(box.left() + 40),
                                     QString::number(box.center().y()), QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(harness.openPopover(QStringLiteral("Resume Session")))
        << "selecting the past session did not offer to resume it";
    E2EHarness::screenshot(QStringLiteral("popover-resume"));
    ASSERT_TRUE(harness.pressInPopover(QStringLiteral("Resume Session")));
    ASSERT_FALSE(harness.waitForWindow(QStringLiteral("Transcript"), 30000).isNull()) << "the session did not resume";
    harness.closePopover();

    E2EHarness::note(QStringLiteral("speak again"));
    // The old lines are shown again, and new ones come after them. (The panel's rows are read
    // per source: its other lists have items too.)
    const int remoteBefore = linesOf(before, "remote");
    const int localBefore = linesOf(before, "local");
    ASSERT_TRUE(E2EHarness::waitFor([&] {
        return harness.transcriptRowCount(QStringLiteral("REMOTE")) >= remoteBefore
            && harness.transcriptRowCount(QStringLiteral("LOCAL")) >= localBefore;
    }));
    ASSERT_TRUE(E2EHarness::waitFor([&] {
        E2EHarness::speak(QStringLiteral("kestu_speaker"),
                          QStringLiteral("Welcome back. This is the second part of the meeting, about hiring."));
        return harness.transcriptRowCount(QStringLiteral("REMOTE")) > remoteBefore;
    }, 90000))
        << harness.transcriptRows().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(harness.pressInPopover(QStringLiteral("Stop Session")));
    ASSERT_TRUE(harness.openPopover(QStringLiteral("Start New Session"))) << "the session did not stop";

    EXPECT_EQ(QDir(harness.sessionsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), firstFolders);
    const json after = readJson(folder + QStringLiteral("transcript.json"));
    ASSERT_TRUE(after.is_array());
    ASSERT_GT(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(after[i], before[i]) << "line " << i << " changed";
    for (size_t i = before.size(); i < after.size(); ++i)
        EXPECT_GE(after[i].value("timestamp", ""), before.back().value("timestamp", "")) << "line " << i;

    const json record = readJson(folder + QStringLiteral("session.json"));
    ASSERT_TRUE(record.contains("segments")) << record.dump();
    const json& segments = record["segments"];
    ASSERT_EQ(segments.size(), 2u) << record.dump();
    EXPECT_TRUE(segments[0].contains("endTime") && segments[1].contains("endTime")) << record.dump();
    EXPECT_EQ(record.value("transcriptLineCount", 0), int(after.size()));
}

} // namespace
} // namespace kestu::e2e
