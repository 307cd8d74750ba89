/*
 * Builds on the plain AppState fixture to run whole sessions under a test's control. SetUp
 * prepares the fake logind and the settings, sessionConfig adds the scripted speech factory, and
 * make turns that into the state which start and resume then act on, so one has to be made first.
 * Audio enters through feed and comes back as transcript lines, which linesFrom looks for. The
 * remaining helpers check that a session has fully ended, compare folders on disk, and build
 * sample lines, cards and images.
 */
#pragma once
// An AppState that can run sessions here: scripted speech (or whisper.cpp with a random-weight
// model), the real capture managers on the test audio server, a fake logind on the test
// session bus and short waits.
#include "AppStateFixture.h"
#include "FakeLogind.h"
#include "ScriptedSpeech.h"
#include "audio/AudioBufferManager.h"
#include "audio/AudioCaptureManager.h"
#include "audio/MicCaptureManager.h"
#include "model/SessionManager.h"
#include "support/AwaitTask.h"

#include <QDirIterator>
#include <QImage>
#include <QBuffer>

#include <map>

namespace kestu::test {

// One second of audible noise for a source's buffer, so its loop has a chunk to transcribe.
inline void feed(AudioBufferManager& buffer, float level = 0.1f)
{
    std::vector<float> samples(16000);
    // Alternating between +level and -level gives an RMS equal to level. The default 0.1 is well
    // above the 0.01 below which ScriptedSpeechEngine treats a chunk as quiet and skips the
    // script; a level under that would never use up a scripted outcome.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i % 2 ? level : -level);
    buffer.append(samples);
}

class SessionFixture : public AppStateFixture {
protected:
    // Shared with the configuration, so a test can still script answers, failures or a gate after
    // the state has been made.
    std::shared_ptr<ScriptedSpeechFactory> speech = std::make_shared<ScriptedSpeechFactory>(log);
    std::unique_ptr<FakeLogind> logind;

    void SetUp() override
    {
        // A fatal failure in the base only returns from the base's SetUp; this wrapper stops here
        // too, before the defaults are used.
        ASSERT_NO_FATAL_FAILURE(AppStateFixture::SetUp());
        logind = std::make_unique<FakeLogind>();
        ASSERT_TRUE(logind->isRegistered());
        defaults->set(SettingsStore::Key::whisperModel, "tiny");
        defaults->set(SettingsStore::Key::kbPath, (dir.path() + QStringLiteral("/kb")).toStdString());
    }

    AppStateConfig sessionConfig()
    {
        // A copy the test may adjust before passing it to make, for example to lengthen an
        // interval.
        AppStateConfig c = config();
        c.speechEngineFactory = speech;
        c.durations.transcriptionCheckInterval = std::chrono::milliseconds(100);
        return c;
    }
    AppState& makeSession() { return make(sessionConfig()); }

    // Returns once the start has finished, whether or not a session came of it; a test that needs
    // one checks isSessionActive.
    void start() { awaitTask(state->startSession()); }
    void resume(const SessionSummary& summary) { awaitTask(state->resumeSession(summary)); }

    bool linesFrom(TranscriptLine::Speaker speaker) const
    {
        for (const TranscriptLine& line : state->transcriptLines())
            if (line.speaker == speaker)
                return true;
        return false;
    }

    // Nothing of a session runs any more.
    void expectNothingRunning(const std::string& where)
    {
        // These four must already hold when this is called. The loops and the logind inhibitors
        // may end a little later, so they are waited for below.
        EXPECT_FALSE(state->isSessionActive()) << where;
        EXPECT_FALSE(state->isLoadingModels()) << where;
        EXPECT_FALSE(state->audioCaptureManager().isCapturing()) << where;
        EXPECT_FALSE(state->micCaptureManager().isCapturing()) << where;
        EXPECT_TRUE(waitUntil([&] { return state->runningTranscriptionLoops() == 0; })) << where;
        EXPECT_TRUE(waitUntil([&] { return logind->held() == 0; })) << where;
    }

    // Every file below a folder with its bytes.
    static std::map<QString, QByteArray> snapshot(const QString& folder)
    {
        std::map<QString, QByteArray> files;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Keys are relative to the folder, such as "/a/b.json", so snapshots of two different
            // folders can be compared. Folders get a marker in place of bytes, which makes an
            // empty one that appears or vanishes show up as a difference.
            files[path.mid(folder.size())] = QFileInfo(path).isDir() ? QByteArray("<dir>") : readFile(path);
        }
        return files;
    }

    static QByteArray jpeg(int width, int height, QColor colour = Qt::darkCyan)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 80);
        return bytes;
    }

    static TranscriptLine line(TranscriptLine::Speaker speaker, const QString& text)
    {
        // Stamped ten minutes back, so it is older than what a session started now adds. The fresh
        // id keeps two lines with the same text distinct.
        return TranscriptLine(QUuid::createUuid(), QDateTime::currentDateTimeUtc().addSecs(-600), speaker, text,
                              std::nullopt, std::nullopt);
    }
    static InsightCard card(const QString& title)
    {
        return InsightCard(QUuid::createUuid(), QDateTime::currentDateTimeUtc().addSecs(-600), title,
                           title + QStringLiteral(" body"), InsightCard::Source::proactive, QStringLiteral("signal"),
                           false, false);
    }
};

} // namespace kestu::test
