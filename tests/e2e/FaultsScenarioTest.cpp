// Faults during a session that the user did not cause: the language model refusing, throttling
// and cutting its answer off, and the speech model file damaged between two sessions. Each is
// shown or mended, and the session goes on.
#include "SessionScenario.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace kestu::e2e {
namespace {

using nlohmann::json;

json detectionError(int status, const char* exception, const char* message)
{
    return {{"when", "report_detection"},
            {"times", 1},
            {"reply", {{"error", {{"status", status}, {"exception", exception}, {"message", message}}}}}};
}

// A card of the overlay: its title and its body are both shown.
bool showsCard(E2EHarness& harness, const QString& title, const QString& body)
{
    return showsText(harness, title) && showsText(harness, body);
}

TEST(FaultsScenario, LanguageModelErrorsShowTheirCardsAndTheSessionGoesOn)
{
    // The same new lines go again after each failed detection, so one phrase meets the three
    // faults in a row. Throttling and the cut-off answer are passing faults; access denied is
    // lasting and ends the detections of the session, so it comes last.
    json cutOff = quietDetection();
    cutOff["delivery"] = "truncated";
    const json script = {
        {"rules",
         {detectionError(429, "ThrottlingException", "Too many requests, please wait before trying again."),
          {{"when", "report_detection"}, {"times", 1}, {"reply", cutOff}},
          detectionError(403, "AccessDeniedException", "You don't have access to the model with the specified model ID.")}},
        {"default", quietDetection()}};
    E2EHarness harness;
    ASSERT_TRUE(launchSetUpUser(harness, script, {}, 3));
    ASSERT_TRUE(startSessionFromLauncher(harness)) << harness.describeAll().toStdString();
    ASSERT_TRUE(speakAndWaitForRows(harness, QStringLiteral("kestu_speaker"), QStringLiteral("REMOTE"), 0))
        << harness.describeAll().toStdString();

    const QString throttled = QStringLiteral("Request throttled \u2014 too many requests. Wait a moment and try again.");
    EXPECT_TRUE(E2EHarness::waitFor([&] { return showsCard(harness, QStringLiteral("AI engine error"), throttled); }, 60000))
        << harness.describeAll().toStdString();
    const QString cutOffText = QStringLiteral("The AWS service could not be reached.");
    EXPECT_TRUE(E2EHarness::waitFor([&] { return showsCard(harness, QStringLiteral("AI engine error"), cutOffText); }, 60000))
        << harness.describeAll().toStdString();
    const QString denied = QStringLiteral("Connect your AWS account in Settings \u2192 AWS to enable AI insight cards. "
                                          "Transcription is running normally.");
    EXPECT_TRUE(E2EHarness::waitFor([&] { return showsCard(harness, QStringLiteral("AI features unavailable"), denied); }, 60000))
        << harness.describeAll().toStdString();
    EXPECT_TRUE(harness.isRunning());
    harness.screenshot(QStringLiteral("faults-language-model-cards"));

    // The session goes on: new speech becomes new lines, and the stop saves them.
    const auto rows = [&] {
        return harness.transcriptRowCount(QStringLiteral("LOCAL")) + harness.transcriptRowCount(QStringLiteral("REMOTE"));
    };
    const int before = rows();
    EXPECT_TRUE(speakUntil(harness, {QStringLiteral("kestu_speaker"), QStringLiteral("kestu_mic_feed")},
                           [&] { return rows() > before; }))
        << harness.describeAll().toStdString();
    ASSERT_TRUE(harness.pressSessionButton(QStringLiteral("Stop Session"), QStringLiteral("Start New Session")));
    ASSERT_EQ(harness.sessionFolders().size(), 1);
    const json transcript = readJson(harness.sessionFolders().first() + QStringLiteral("/transcript.json"));
    ASSERT_TRUE(transcript.is_array());
    EXPECT_GE(int(transcript.size()), 2);

    // Three failed detections, and none after access was denied.
    std::vector<json> detections;
    for (const json& request : harness.languageModelRequests()) {
        if (request.dump().find("report_detection") != std::string::npos)
            detections.push_back(request);
    }
    EXPECT_EQ(detections.size(), 3u);
}

TEST(FaultsScenario, DamagedSpeechModelIsDownloadedAgain)
{
    E2EHarness harness;
    ASSERT_TRUE(launchSetUpUser(harness, quietScript()));
    ASSERT_TRUE(startSessionFromLauncher(harness)) << harness.describeAll().toStdString();
    ASSERT_EQ(harness.speechModelDownloads(), 1);
    ASSERT_TRUE(harness.pressSessionButton(QStringLiteral("Stop Session"), QStringLiteral("Start New Session")));

    // Between the two sessions the file loses its second half, as an interrupted copy would.
    const QString model = harness.dataHome() + QStringLiteral("/Kestu/models/ggml-tiny.bin");
    const qint64 size = QFileInfo(model).size();
    ASSERT_GT(size, 0);
    ASSERT_TRUE(QFile::resize(model, size / 2));

    ASSERT_TRUE(harness.pressSessionButton(QStringLiteral("Start New Session"), QStringLiteral("Stop Session"), 120000))
        << harness.describeAll().toStdString();
    EXPECT_EQ(harness.speechModelDownloads(), 2);
    EXPECT_EQ(QFileInfo(model).size(), size);
    EXPECT_FALSE(showsText(harness, QStringLiteral("Model load failed")));
    // The second session transcribes with the model fetched again.
    EXPECT_TRUE(speakAndWaitForRows(harness, QStringLiteral("kestu_speaker"), QStringLiteral("REMOTE"),
                                    harness.transcriptRowCount(QStringLiteral("REMOTE"))));
}

} // namespace
} // namespace kestu::e2e
