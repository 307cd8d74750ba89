// Capture through the test audio devices: speech played into the virtual speaker and into the
// virtual microphone arrives in the sample buffers as it should.
#include "audio/AudioCaptureManager.h"
#include "audio/MicCaptureManager.h"
#include "CaptureTestHelpers.h"
#include "support/AudioTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

using namespace kestu;
using test::AudioLevelLog;
using test::drain;

namespace {

class SpeechCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        clipPath = test::makeSpeech(dir.path(), QStringLiteral("The quarterly budget review moves to Thursday afternoon."));
        ASSERT_FALSE(clipPath.isEmpty());
        clip = test::readWav(clipPath);
        ASSERT_GT(clip.seconds(), 2.0);
        threshold = 0.1f * test::maxFrameLevel(clip.samples, clip.sampleRate);
        expected = test::activeSpan(clip.samples, clip.sampleRate, threshold);
    }

    QTemporaryDir dir;
    QString clipPath;
    test::Clip clip;
    float threshold = 0;
    test::ActiveSpan expected;
};

TEST_F(SpeechCaptureTest, SystemAudioArrivesWithItsLevelAndDuration)
{
    AudioCaptureManager manager;
    AudioLevelLog log;
    log.attach(manager);
    ASSERT_FALSE(test::startError(manager.startCapture()));
    ASSERT_TRUE(manager.isCapturing());
    EXPECT_EQ(manager.currentOutputName(), QStringLiteral("kestu_speaker"));  // the server's default output
    // An idle null sink renders ahead: playing before the first block would lose the clip's start.
    ASSERT_TRUE(log.waitFor(1));
    manager.bufferManagerRef().clear();

    ASSERT_TRUE(test::play(QStringLiteral("kestu_speaker"), clipPath));
    ASSERT_TRUE(log.waitForQuietAfterLoud(threshold));
    const auto chunk = manager.consumeAudioBuffer();
    ASSERT_TRUE(chunk.has_value());
    const test::ActiveSpan captured = test::activeSpan(*chunk, 16000, threshold);
    const double gainDb = test::decibels(captured.rms / expected.rms);
    std::printf("system audio on %s: %.3f s of speech (clip %.3f s), level %+.2f dB against the clip\n",
                test::audioServerKind() == test::AudioServerKind::pipeWire ? "PipeWire" : "PulseAudio",
                captured.seconds, expected.seconds, gainDb);
    EXPECT_NEAR(captured.seconds, expected.seconds, 0.1);
    EXPECT_NEAR(gainDb, 0.0, 1.0);  // the stereo output is not made louder in mono
    EXPECT_GT(log.loudest(), threshold);
    EXPECT_TRUE(log.allOnUiThread);

    manager.stopCapture();
    EXPECT_FALSE(manager.isCapturing());
    const std::size_t reported = log.levels.size();
    ASSERT_TRUE(log.waitFor(reported + 1));
    test::settle(300);
    EXPECT_EQ(log.levels.back(), 0.0f);  // no block of the stopped stream comes after the final 0
    EXPECT_TRUE(drain(manager.bufferManagerRef()).empty());
}

TEST_F(SpeechCaptureTest, MutedSystemAudioReportsLevelZeroAndKeepsNothing)
{
    AudioCaptureManager manager;
    AudioLevelLog log;
    log.attach(manager);
    manager.setMuted(true);
    ASSERT_FALSE(test::startError(manager.startCapture()));
    ASSERT_TRUE(log.waitFor(1));
    ASSERT_TRUE(test::play(QStringLiteral("kestu_speaker"), clipPath));
    EXPECT_TRUE(log.waitFor(11));
    test::settle(300);   // the end of the clip, captured a little behind
    EXPECT_EQ(log.loudest(), 0.0f);
    EXPECT_TRUE(drain(manager.bufferManagerRef()).empty());
}

TEST_F(SpeechCaptureTest, MicrophoneArrivesDoubledAndGated)
{
    MicCaptureManager manager;
    AudioLevelLog log;
    log.attach(manager);
    ASSERT_FALSE(test::startError(manager.startCapture(std::nullopt)));
    ASSERT_TRUE(manager.isCapturing());
    EXPECT_EQ(manager.currentDeviceUID(), QStringLiteral("kestu_test_mic"));  // the server's default input
    ASSERT_TRUE(log.waitFor(5));
    EXPECT_TRUE(drain(manager.bufferManagerRef()).empty());  // silence does not pass the gate

    ASSERT_TRUE(test::play(QStringLiteral("kestu_mic_feed"), clipPath));
    ASSERT_TRUE(log.waitForQuietAfterLoud(2 * threshold));
    const auto chunk = manager.consumeAudioBuffer();
    ASSERT_TRUE(chunk.has_value());
    const test::ActiveSpan captured = test::activeSpan(*chunk, 16000, 2 * threshold);
    EXPECT_NEAR(test::decibels(captured.rms / expected.rms), 6.02, 1.5);
    // Only the loud blocks were kept: no more than the clip itself, yet most of its speech.
    EXPECT_LE(double(chunk->size()) / 16000, clip.seconds() + 0.2);
    EXPECT_GE(captured.seconds, 0.6 * expected.seconds);
    EXPECT_GT(log.loudest(), 2 * threshold);
    EXPECT_TRUE(log.allOnUiThread);
    manager.stopCapture();
    EXPECT_FALSE(manager.isCapturing());
}

TEST(SharedServerMicTest, AnUnknownMicrophoneFallsBackToTheDefaultInput)
{
    MicCaptureManager manager;
    AudioLevelLog log;
    log.attach(manager);
    EXPECT_TRUE(QCoro::waitFor(manager.requestPermission()));
    ASSERT_FALSE(test::startError(manager.startCapture(QStringLiteral("no_such_microphone"))));
    EXPECT_TRUE(manager.isCapturing());
    EXPECT_EQ(manager.currentDeviceUID(), QStringLiteral("kestu_test_mic"));
    EXPECT_TRUE(log.waitFor(1));  // the default input's blocks arrive
    manager.stopCapture();
    EXPECT_FALSE(manager.currentDeviceUID().has_value());
}

} // namespace
