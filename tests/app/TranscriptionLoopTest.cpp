// One transcription loop built alone, over a sample buffer and a speech manager of its own with
// scripted engines: what it turns a chunk into, and which session run a result reaches.
#include "AppStateFixture.h"
#include "ScriptedSpeech.h"
#include "app/TranscriptionLoop.h"
#include "audio/AudioBufferManager.h"
#include "audio/TranscriptionManager.h"
#include "platform/whisper/SpeechEngineError.h"
#include "support/QtPrinters.h"

using namespace kestu;
using namespace kestu::test;

namespace {

class TranscriptionLoopTest : public AppStateFixture {
protected:
    std::shared_ptr<ScriptedSpeechFactory> speech = std::make_shared<ScriptedSpeechFactory>();
    AudioBufferManager buffer;
    std::unique_ptr<TranscriptionManager> transcriber;
    std::unique_ptr<TranscriptionLoop> loop;
    int corruptions = 0;

    void SetUp() override
    {
        AppStateFixture::SetUp();
        make();
        transcriber = std::make_unique<TranscriptionManager>(dataFolder(), speech);
        loop = std::make_unique<TranscriptionLoop>(
            *state,
            TranscriptionLoop::Source {buffer, *transcriber, TranscriptLine::Speaker::local,
                                       QStringLiteral("Mic transcription")},
            std::chrono::milliseconds(20));
        QObject::connect(loop.get(), &TranscriptionLoop::modelCorrupted, [this] { ++corruptions; });
        state->setIsSessionActive(true);
    }

    void TearDown() override
    {
        loop.reset();
        transcriber.reset();
    }

    // One second of samples, the least the buffer hands out.
    void hear()
    {
        const std::vector<float> second(16000, 0.1f);
        buffer.append(second);
    }
};

TEST_F(TranscriptionLoopTest, ChunksBecomeLinesOfItsSpeakerAndFailuresCards)
{
    speech->script->say(QStringLiteral("first words"));
    speech->script->say(QString());
    speech->script->fail(std::runtime_error("boom"));
    speech->script->fail(SpeechEngineError(SpeechEngineError::Code::modelDamaged));
    loop->start();
    EXPECT_EQ(loop->runningCount(), 1);

    hear();
    ASSERT_TRUE(waitUntil([&] { return state->transcriptLines().size() == 1; }));
    EXPECT_EQ(state->transcriptLines().first().speaker, TranscriptLine::Speaker::local);
    EXPECT_EQ(state->transcriptLines().first().text, "first words");

    hear();  // empty text: no line
    ASSERT_TRUE(waitUntil([&] { return speech->script->callCount() == 2; }));
    hear();  // a failure: a card titled after the source
    ASSERT_TRUE(waitUntil([&] { return state->activeCards().size() == 1; }));
    EXPECT_EQ(state->activeCards().first().title, "Mic transcription error");
    hear();  // damaged model files: reported for the session to end, no card of its own
    ASSERT_TRUE(waitUntil([&] { return corruptions == 1; }));
    EXPECT_EQ(state->activeCards().size(), 1);
    EXPECT_EQ(state->transcriptLines().size(), 1);

    loop->cancel();
    EXPECT_TRUE(waitUntil([&] { return loop->runningCount() == 0; }));
}

TEST_F(TranscriptionLoopTest, AResultReachesOnlyTheRunItWasHeardIn)
{
    speech->script->holding = true;
    loop->start();
    hear();
    ASSERT_TRUE(waitUntil([&] { return speech->script->callCount() == 1; }));
    state->beginSessionRun();  // a new session began while the chunk was transcribed
    speech->script->gate.release();
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(state->transcriptLines().isEmpty());
    loop->cancel();
    EXPECT_TRUE(waitUntil([&] { return loop->runningCount() == 0; }));
}

} // namespace
