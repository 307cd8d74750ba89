#pragma once
// What the shutdown, fault and no-tray scenarios share: a user who has finished setup, a
// language model that answers every detection without a signal, and a session started the way
// a user starts it (the launcher button, the popover's session button, the transcript panel).
#include "E2EHarness.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

namespace kestu::e2e {

// A detection answer with a brief and a fact, and no signal: no card follows.
inline nlohmann::json quietDetection()
{
    return {{"toolUse",
             {{"name", "report_detection"},
              {"id", "detect-quiet"},
              {"input", {{"brief", "A planning meeting."}, {"new_facts", {"The team meets weekly."}}, {"signals", nlohmann::json::array()}}}}}};
}

inline nlohmann::json quietScript()
{
    return {{"rules", nlohmann::json::array()}, {"default", quietDetection()}};
}

// Settings of a user past the setup wizard: the tiny speech model the harness serves, and a
// detection every `triggerSeconds`.
inline nlohmann::json finishedSetup(int triggerSeconds = 2)
{
    return {{"hasCompletedSetup", true}, {"whisperModel", "tiny"}, {"triggerIntervalSeconds", triggerSeconds}};
}

// Starts the fake language model with `script`, serves the speech model, writes the settings
// and launches the program.
inline bool launchSetUpUser(E2EHarness& harness, const nlohmann::json& script, const QProcessEnvironment& extra = {},
                            int triggerSeconds = 2)
{
    harness.writeSettings(finishedSetup(triggerSeconds));
    return harness.startLanguageModel(script) && harness.serveSpeechModel() && harness.launch(extra);
}

// Opens the popover through the launcher, starts a session (downloading the speech model the
// first time) and shows the transcript panel.
inline bool startSessionFromLauncher(E2EHarness& harness)
{
    if (harness.popover().isNull() && !harness.clickLauncher())
        return false;
    if (!harness.pressSessionButton(QStringLiteral("Start New Session"), QStringLiteral("Stop Session"), 120000))
        return false;
    const Accessible toggle = harness.popover().findByName(QStringLiteral("push button"), QStringLiteral("Show Transcript"));
    if (toggle && !toggle.press())
        return false;
    return E2EHarness::waitFor([&] { return harness.transcriptRowCount(QStringLiteral("REMOTE")) >= 0; });
}

// Speaks into a sink until `done` holds (a transcription turn runs every 10 s); the phrase is
// said again every 20 s, as a user would.
inline bool speakUntil(const QString& sink, const std::function<bool()>& done, int ms = 120000)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (!E2EHarness::speak(sink, QStringLiteral("Let us review the budget for the third quarter and agree on the owner.")))
            return false;
        const int wait = int(std::min<qint64>(deadline.remainingTime(), 20000));
        if (E2EHarness::waitFor(done, wait))
            return true;
    }
    return false;
}

// Speaks into a source until the transcript panel shows more rows of it than `before`.
inline bool speakAndWaitForRows(E2EHarness& harness, const QString& sink, const QString& source, int before,
                                int ms = 120000)
{
    return speakUntil(sink, [&] { return harness.transcriptRowCount(source) > before; }, ms);
}

inline nlohmann::json readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
}

// Whether `text` is shown anywhere in the program's windows (cards of the overlay included).
inline bool showsText(E2EHarness& harness, const QString& text)
{
    for (const QString& shown : E2EHarness::texts(harness.app())) {
        if (shown.contains(text))
            return true;
    }
    return false;
}

} // namespace kestu::e2e
