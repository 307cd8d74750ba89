#pragma once
// What the shutdown, fault and no-tray scenarios share: a user who has finished setup, a
// language model that answers every detection without a signal, and a session started the way
// a user starts it (the launcher button, the popover's session button, the transcript panel).
#include "E2EHarness.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <vector>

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

// Speaks into the sinks at once until `done` holds, each voice starting again as soon as it
// ends, as in a meeting: every transcription turn (one each 10 s) hears speech. False when a
// voice could not be played.
inline bool speakUntil(E2EHarness& harness, const QStringList& sinks, const std::function<bool()>& done,
                       int ms = 120000)
{
    std::vector<std::unique_ptr<QProcess>> voices(size_t(sinks.size()));
    bool failed = false;
    const bool reached = E2EHarness::waitFor([&] {
        for (size_t i = 0; i < voices.size() && !failed; ++i) {
            std::unique_ptr<QProcess>& voice = voices[i];
            if (voice && voice->state() != QProcess::NotRunning)
                continue;
            failed = voice && (voice->exitStatus() != QProcess::NormalExit || voice->exitCode() != 0);
            if (!failed) {
                voice = harness.startSpeaking(sinks[qsizetype(i)],
                                              QStringLiteral("Let us review the budget for the third quarter and agree on the owner."));
                failed = !voice;
            }
        }
        return failed || done();
    }, ms);
    for (const std::unique_ptr<QProcess>& voice : voices) {
        if (voice && voice->state() != QProcess::NotRunning) {
            voice->kill();
            voice->waitForFinished(5000);
        }
    }
    return reached && !failed;
}

// Speaks into a source until the transcript panel shows more rows of it than `before`.
inline bool speakAndWaitForRows(E2EHarness& harness, const QString& sink, const QString& source, int before,
                                int ms = 120000)
{
    return speakUntil(harness, {sink}, [&] { return harness.transcriptRowCount(source) > before; }, ms);
}

// Speaks into both sources at once (the program transcribes them side by side) until the
// transcript panel shows more rows of each than before.
inline bool speakAndWaitForBothRows(E2EHarness& harness, int remoteBefore, int localBefore, int ms = 120000)
{
    return speakUntil(harness, {QStringLiteral("kestu_speaker"), QStringLiteral("kestu_mic_feed")}, [&] {
        return harness.transcriptRowCount(QStringLiteral("REMOTE")) > remoteBefore
            && harness.transcriptRowCount(QStringLiteral("LOCAL")) > localBefore;
    }, ms);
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
