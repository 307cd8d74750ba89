// What the two capture managers do with each captured block, fed directly as the capture thread
// would, without an audio server.
#include "audio/AudioCaptureManager.h"
#include "audio/AudioFormatConverter.h"
#include "audio/MicCaptureManager.h"
#include "CaptureTestHelpers.h"
#include "support/AudioTestSupport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

using namespace kestu;
using kestu::test::AudioLevelLog;
using kestu::test::drain;

namespace {

// Runs `work` on a thread of its own, as the capture thread, and waits for it.
template <typename Work>
void onCaptureThread(Work work)
{
    std::thread thread(work);
    thread.join();
}

TEST(SystemAudioProcessingTest, MetersAndAppendsEveryBlockAndReportsOnTheUiThread)
{
    AudioCaptureManager manager;
    AudioLevelLog log;
    log.attach(manager);
    const std::vector<float> loud(1600, 0.5f);
    const std::vector<float> silence(1600, 0.0f);
    onCaptureThread([&] {
        manager.processAudioSamples(loud);
        manager.processAudioSamples(silence);  // no level gate for system audio
    });
    EXPECT_TRUE(log.levels.empty());  // handed to the UI thread, not called on the capture thread
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_EQ(log.levels, (std::vector<float>{0.5f, 0.0f}));
    EXPECT_TRUE(log.allOnUiThread);
    std::vector<float> expected = loud;
    expected.insert(expected.end(), silence.begin(), silence.end());
    EXPECT_EQ(drain(manager.bufferManagerRef()), expected);
}

TEST(SystemAudioProcessingTest, MutedBlocksReportLevelZeroAndAreDropped)
{
    AudioCaptureManager manager;
    AudioLevelLog log;
    log.attach(manager);
    const std::vector<float> loud(1600, 0.5f);
    manager.setMuted(true);
    onCaptureThread([&] { manager.processAudioSamples(loud); });
    manager.setMuted(false);
    onCaptureThread([&] { manager.processAudioSamples(loud); });
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_EQ(log.levels, (std::vector<float>{0.0f, 0.5f}));
    EXPECT_EQ(drain(manager.bufferManagerRef()), loud);  // only the block after unmuting
}

TEST(SystemAudioProcessingTest, ConvertsTheOutputsOwnFormatToMonoAtUnityGain)
{
    // One second of a 440 Hz tone peaking at 0.89 in both channels of a 48 kHz stereo output, in
    // 100 ms blocks: the mono result keeps the tone's peak and level (a downmix that adds the
    // channels, or one 3 dB too loud, would clip).
    AudioCaptureManager manager;
    AudioLevelLog log;
    log.attach(manager);
    constexpr float peak = 0.89f;
    std::vector<float> stereo(48000 * 2);
    for (std::size_t frame = 0; frame < 48000; ++frame)
        stereo[2 * frame] = stereo[2 * frame + 1] = peak * float(std::sin(2 * M_PI * 440 * double(frame) / 48000));
    onCaptureThread([&] {
        for (std::size_t at = 0; at < stereo.size(); at += 4800 * 2)
            manager.captureOutput(std::span<const float>(stereo).subspan(at, 4800 * 2), {48000, 2});
    });
    const std::vector<float> mono = drain(manager.bufferManagerRef());
    ASSERT_GT(mono.size(), 15900u);  // the converter holds back a few milliseconds
    ASSERT_LE(mono.size(), 16000u);
    const std::span<const float> settled = std::span<const float>(mono).subspan(800, 14400);  // past the filter's start
    const float highest = std::abs(*std::max_element(settled.begin(), settled.end(),
                                                     [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_NEAR(highest, peak, 0.01f);
    EXPECT_NEAR(test::decibels(AudioBufferManager::rms(settled) / (peak / float(M_SQRT2))), 0.0, 0.05);
    ASSERT_TRUE(log.waitFor(10));
    EXPECT_NEAR(log.levels[5], peak / float(M_SQRT2), 0.01f);
}

TEST(SystemAudioProcessingTest, StopWhileIdleChangesNothing)
{
    AudioCaptureManager manager;
    AudioLevelLog log;
    log.attach(manager);
    const std::vector<float> waiting(100, 0.25f);
    manager.bufferManagerRef().append(waiting);
    manager.stopCapture();
    test::settle(100);
    EXPECT_TRUE(log.levels.empty());
    EXPECT_FALSE(manager.isCapturing());
    EXPECT_EQ(drain(manager.bufferManagerRef()), waiting);
}

TEST(MicProcessingTest, DoublesTheSamplesWithoutClipping)
{
    MicCaptureManager manager;
    AudioLevelLog log;
    log.attach(manager);
    const std::vector<float> block{0.6f, -0.6f, 0.3f, 0.0f};
    onCaptureThread([&] { manager.captureOutput(block, {16000, 1}); });
    EXPECT_EQ(drain(manager.bufferManagerRef()), (std::vector<float>{1.2f, -1.2f, 0.6f, 0.0f}));
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_FLOAT_EQ(log.levels[0], AudioBufferManager::rms(std::vector<float>{1.2f, -1.2f, 0.6f, 0.0f}));
    EXPECT_TRUE(log.allOnUiThread);
}

TEST(MicProcessingTest, AppendsOnlyBlocksThatReachTheGateAndReportsEveryLevel)
{
    struct Case {
        float sample;        // before the gain of 2
        bool appended;
    };
    // Two equal samples: the level is exactly twice the sample.
    const std::vector<Case> cases{{0.002f, false}, {-0.002f, false}, {0.0025f, true}, {-0.0025f, true}, {0.3f, true}};
    for (const Case& c : cases) {
        MicCaptureManager manager;
        AudioLevelLog log;
        log.attach(manager);
        const std::vector<float> block{c.sample, c.sample};
        onCaptureThread([&] { manager.captureOutput(block, {16000, 1}); });
        ASSERT_TRUE(log.waitFor(1));
        EXPECT_EQ(log.levels[0], std::abs(2 * c.sample)) << c.sample;
        EXPECT_EQ(drain(manager.bufferManagerRef()).size(), c.appended ? 2u : 0u) << c.sample;
    }
}

TEST(MicProcessingTest, MutedBlocksReportLevelZeroAndAreDropped)
{
    MicCaptureManager manager;
    AudioLevelLog log;
    log.attach(manager);
    manager.setMuted(true);
    const std::vector<float> loud(160, 0.4f);
    onCaptureThread([&] { manager.captureOutput(loud, {16000, 1}); });
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_EQ(log.levels[0], 0.0f);
    EXPECT_TRUE(drain(manager.bufferManagerRef()).empty());
}

TEST(MicProcessingTest, ConvertsEachFormatWithOneConverterAndLosesNothingAtBlockEdges)
{
    MicCaptureManager manager;
    std::vector<float> stereo48(48000 * 2 / 4);
    std::vector<float> mono44(44100 / 4);
    for (std::size_t i = 0; i < stereo48.size(); ++i)
        stereo48[i] = 0.3f * float(std::sin(0.01 * double(i / 2)));
    for (std::size_t i = 0; i < mono44.size(); ++i)
        mono44[i] = 0.3f * float(std::sin(0.013 * double(i)));

    auto expected = [](AudioStreamFormat format, const std::vector<float>& input) {
        AudioFormatConverter converter(format);
        std::vector<float> out;
        converter.convert(input, out);
        for (float& s : out)
            s *= 2.0f;
        return out;
    };
    // The 48 kHz stream arrives in blocks of 2, 150 and 1000 frames (a 2-frame block completes no
    // output sample on its own); then the format changes to 44.1 kHz mono.
    std::size_t at = 0;
    const std::size_t lengths[] = {2, 150, 1000};
    for (int i = 0; at < stereo48.size(); ++i) {
        const std::size_t n = std::min(lengths[i % 3] * 2, stereo48.size() - at);
        manager.captureOutput(std::span<const float>(stereo48).subspan(at, n), {48000, 2});
        at += n;
    }
    for (std::size_t start = 0; start < mono44.size(); start += 441)
        manager.captureOutput(std::span<const float>(mono44).subspan(start, 441), {44100, 1});

    std::vector<float> all = expected({48000, 2}, stereo48);
    const std::vector<float> second = expected({44100, 1}, mono44);
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(drain(manager.bufferManagerRef()), all);
}

TEST(MicProcessingTest, StopWhileIdleStillClearsTheBufferAndReportsLevelZero)
{
    MicCaptureManager manager;
    AudioLevelLog log;
    log.attach(manager);
    manager.bufferManagerRef().append(std::vector<float>(20000, 0.1f));
    manager.stopCapture();
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_EQ(log.levels, std::vector<float>{0.0f});
    EXPECT_TRUE(drain(manager.bufferManagerRef()).empty());
}

} // namespace
