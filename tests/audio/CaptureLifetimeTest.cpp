// Capture managers and the microphone list destroyed while one of their calls is awaited: the
// call ends without touching them, and nothing the audio server sends afterwards reaches them.
// Meant to run under AddressSanitizer too (label "lifetime").
#include "audio/AudioCaptureManager.h"
#include "audio/AudioDeviceManager.h"
#include "audio/MicCaptureManager.h"
#include "CaptureTestHelpers.h"
#include "support/AudioTestSupport.h"
#include "support/AwaitTask.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestu;

namespace {

class CaptureLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        // The starts record the default output and input: on PipeWire the session manager names
        // new devices the defaults only a moment after they appear.
        ASSERT_TRUE(server.setDefaultSink(QStringLiteral("speaker")));
        ASSERT_TRUE(server.setDefaultSource(QStringLiteral("desk_mic")));
    }

    test::PrivatePulseServer server{{QStringLiteral("module-null-sink sink_name=speaker"),
                                     test::silentSourceModule(QStringLiteral("desk_mic"))}};
    QTemporaryDir dir;
};

TEST_F(CaptureLifetimeTest, StartsAwaitedWhenTheManagersGoEndQuietly)
{
    auto system = std::make_unique<AudioCaptureManager>();
    auto mic = std::make_unique<MicCaptureManager>();
    const auto systemStart = test::startTask(system->startCapture());
    const auto micStart = test::startTask(mic->startCapture(std::nullopt));
    ASSERT_FALSE(systemStart->done || micStart->done);
    system.reset();
    mic.reset();

    ASSERT_TRUE(test::waitUntil([&] { return systemStart->done && micStart->done; }));
    EXPECT_FALSE(systemStart->error);
    EXPECT_FALSE(micStart->error);
    test::settle(300);  // blocks of the streams opened meanwhile would have arrived by now
}

TEST_F(CaptureLifetimeTest, QuestionsAwaitedWhenTheDeviceListGoesEndQuietly)
{
    UserDefaults defaults(dir.path() + QStringLiteral("/settings.json"));
    auto devices = std::make_unique<AudioDeviceManager>(defaults);
    const auto ready = test::startTask(devices->ready());
    const auto watching = test::startTask(devices->startMonitoring());
    const auto refresh = test::startTask(devices->refreshDevices());
    const auto index = test::startTask(devices->getAudioDeviceID(QStringLiteral("desk_mic")));
    ASSERT_FALSE(ready->done || watching->done || refresh->done || index->done);
    devices.reset();

    ASSERT_TRUE(test::waitUntil([&] { return ready->done && watching->done && refresh->done && index->done; }));
    EXPECT_FALSE(ready->error || watching->error || refresh->error || index->error);
    // The answers themselves still come back.
    ASSERT_EQ(refresh->value->size(), 1u);
    EXPECT_EQ(refresh->value->front().id, QStringLiteral("desk_mic"));
    EXPECT_TRUE(index->value->has_value());
    // A device change now reaches no one.
    ASSERT_GE(server.addSource(QStringLiteral("usb_mic")), 0);
    test::settle(300);
}

} // namespace
