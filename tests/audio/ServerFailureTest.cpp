// Capture when the audio server is missing, has no devices, loses the captured device or dies.
// Each test runs its own server, so it can break it without disturbing the shared one.
#include "audio/AudioCaptureError.h"
#include "audio/AudioCaptureManager.h"
#include "audio/AudioDeviceManager.h"
#include "audio/MicCaptureError.h"
#include "audio/MicCaptureManager.h"
#include "CaptureTestHelpers.h"
#include "platform/pulse/AudioServerError.h"
#include "support/AudioTestSupport.h"
#include "support/AwaitTask.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kestu;
using test::AudioLevelLog;
using test::drain;
using test::errorOf;

namespace {

// Counts the stream-stopped reports and checks they arrive on the UI thread.
struct StopLog {
    int count = 0;
    bool onUiThread = true;
    void attach(AudioCaptureManager& manager)
    {
        manager.onStreamStopped = [this] {
            ++count;
            onUiThread = onUiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        };
    }
};

TEST(ServerFailureTest, AServerThatIsNotRunningIsReportedAtOnce)
{
    QTemporaryDir dir;
    const QByteArray sharedServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", ("unix:" + dir.path() + "/no-server").toUtf8());
    const auto restore = qScopeGuard([&] { qputenv("PULSE_SERVER", sharedServer); });

    AudioCaptureManager system;
    const auto systemError = errorOf<AudioCaptureError>(test::startError(system.startCapture()));
    ASSERT_TRUE(systemError.has_value());
    EXPECT_EQ(systemError->code(), AudioCaptureError::Code::permissionDenied);
    EXPECT_EQ(systemError->description(),
              "System-audio recording needs a running audio server.\n\n"
              "Check that PulseAudio or PipeWire (with its PulseAudio service) is running for your user.\n\n"
              "Then start the session again.");
    EXPECT_FALSE(system.isCapturing());

    MicCaptureManager mic;
    EXPECT_FALSE(QCoro::waitFor(mic.requestPermission()));
    const auto micError = errorOf<AudioServerError>(test::startError(mic.startCapture(std::nullopt)));
    ASSERT_TRUE(micError.has_value());
    EXPECT_EQ(micError->code(), AudioServerError::Code::unreachable) << "not refused: a wait ran out";
    EXPECT_FALSE(mic.isCapturing());

    UserDefaults defaults(dir.path() + QStringLiteral("/settings.json"));
    AudioDeviceManager devices(defaults);
    test::awaitTask(devices.ready());
    test::awaitTask(devices.startMonitoring());
    EXPECT_TRUE(devices.availableInputDevices().empty());
    EXPECT_FALSE(devices.isMonitoring());
}

TEST(ServerFailureTest, AServerWithoutOutputsHasNothingToRecord)
{
    if (test::audioServerKind() == test::AudioServerKind::pipeWire)
        GTEST_SKIP() << "PipeWire keeps a dummy output while there is no other: capture records its silence";
    test::PrivatePulseServer empty;
    ASSERT_TRUE(empty.isRunning()) << empty.log().toStdString();
    AudioCaptureManager system;
    const auto systemError = errorOf<AudioCaptureError>(test::startError(system.startCapture()));
    ASSERT_TRUE(systemError.has_value());
    EXPECT_EQ(systemError->code(), AudioCaptureError::Code::noDisplayFound);
    EXPECT_EQ(systemError->description(), "No audio output found for system-audio capture");
    EXPECT_FALSE(system.isCapturing());
    EXPECT_FALSE(system.currentOutputName().has_value());
}

TEST(ServerFailureTest, AnOutputsMonitorIsNoMicrophone)
{
    // Even when the server makes it the default input.
    test::PrivatePulseServer server({QStringLiteral("module-null-sink sink_name=spk")});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    ASSERT_TRUE(server.setDefaultSource(QStringLiteral("spk.monitor")));
    MicCaptureManager mic;
    const auto micError = errorOf<MicCaptureError>(test::startError(mic.startCapture(QStringLiteral("spk.monitor"))));
    ASSERT_TRUE(micError.has_value());
    EXPECT_EQ(micError->code(), MicCaptureError::Code::noMicAvailable);
    EXPECT_EQ(micError->description(), "No microphone found");
    EXPECT_FALSE(mic.isCapturing());
}

TEST(ServerFailureTest, RemovingTheCapturedOutputEndsTheStreamAndReportsIt)
{
    test::PrivatePulseServer server;
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    const int speaker = server.loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=speaker")});
    ASSERT_GE(server.loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=other")}), 0);
    ASSERT_TRUE(server.setDefaultSink(QStringLiteral("speaker")));

    AudioCaptureManager manager;
    AudioLevelLog levels;
    levels.attach(manager);
    StopLog stops;
    stops.attach(manager);
    ASSERT_FALSE(test::startError(manager.startCapture()));
    EXPECT_EQ(manager.currentOutputName(), QStringLiteral("speaker"));
    ASSERT_TRUE(levels.waitFor(1));

    ASSERT_TRUE(server.pactl({QStringLiteral("unload-module"), QString::number(speaker)}));
    // The stream is not moved to the other output: it ends, and the end is reported once.
    ASSERT_TRUE(test::waitUntil([&] { return stops.count > 0; }));
    test::settle(300);
    EXPECT_EQ(stops.count, 1);
    EXPECT_TRUE(stops.onUiThread);
    EXPECT_FALSE(manager.isCapturing());
    EXPECT_FALSE(manager.currentOutputName().has_value());
    EXPECT_TRUE(drain(manager.bufferManagerRef()).empty());

    // A new start records the new default output.
    ASSERT_FALSE(test::startError(manager.startCapture()));
    EXPECT_TRUE(manager.isCapturing());
    EXPECT_EQ(manager.currentOutputName(), QStringLiteral("other"));
    manager.stopCapture();
    EXPECT_FALSE(manager.currentOutputName().has_value());
    EXPECT_EQ(stops.count, 1);  // a requested stop is not reported
}

TEST(ServerFailureTest, SwitchingTheDefaultOutputEndsTheStreamOnce)
{
    test::PrivatePulseServer server;
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    ASSERT_GE(server.loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=speaker")}), 0);
    ASSERT_GE(server.loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=headset")}), 0);
    ASSERT_TRUE(server.setDefaultSink(QStringLiteral("speaker")));

    AudioCaptureManager manager;
    StopLog stops;
    stops.attach(manager);
    ASSERT_FALSE(test::startError(manager.startCapture()));
    ASSERT_EQ(manager.currentOutputName(), QStringLiteral("speaker"));

    // Pinned to the old output, the stream would go on recording it unnoticed: it ends instead.
    ASSERT_TRUE(server.setDefaultSink(QStringLiteral("headset")));
    ASSERT_TRUE(test::waitUntil([&] { return stops.count > 0; }));
    test::settle(300);
    EXPECT_EQ(stops.count, 1);
    EXPECT_FALSE(manager.isCapturing());

    ASSERT_FALSE(test::startError(manager.startCapture()));
    EXPECT_EQ(manager.currentOutputName(), QStringLiteral("headset"));
    // Events that change nothing of the default (a new input) leave the stream alone.
    ASSERT_GE(server.addSource(QStringLiteral("usb_mic")), 0);
    test::settle(500);
    EXPECT_TRUE(manager.isCapturing());
    EXPECT_EQ(stops.count, 1);
}

TEST(ServerFailureTest, AKilledServerIsReportedNotWaitedOn)
{
    test::PrivatePulseServer server({QStringLiteral("module-null-sink sink_name=speaker"),
                                     test::silentSourceModule(QStringLiteral("desk_mic"))});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    // System audio records the default output, which PipeWire's session manager moves to the new
    // one only a moment after it appears (its dummy output is gone by then).
    ASSERT_TRUE(server.setDefaultSink(QStringLiteral("speaker")));
    QTemporaryDir dir;
    UserDefaults defaults(dir.path() + QStringLiteral("/settings.json"));
    AudioDeviceManager devices(defaults);
    test::awaitTask(devices.ready());
    test::awaitTask(devices.startMonitoring());
    ASSERT_TRUE(devices.isMonitoring());
    devices.setSelectedDeviceUID(QStringLiteral("desk_mic"));
    QStringList lost;
    devices.onSelectedDeviceDisconnected = [&lost](const QString& uid) { lost << uid; };

    AudioCaptureManager system;
    StopLog stops;
    stops.attach(system);
    AudioLevelLog levels;
    levels.attach(system);
    ASSERT_FALSE(test::startError(system.startCapture()));
    MicCaptureManager mic;
    int micStops = 0;
    mic.onStreamStopped = [&micStops] { ++micStops; };
    ASSERT_FALSE(test::startError(mic.startCapture(devices.selectedDeviceUID())));
    ASSERT_TRUE(levels.waitFor(1));

    server.kill();
    // Both streams report their end (the microphone's too, so it can be restarted).
    ASSERT_TRUE(test::waitUntil([&] { return stops.count > 0 && micStops > 0 && !lost.isEmpty(); }));
    test::settle(200);
    EXPECT_EQ(micStops, 1);
    EXPECT_FALSE(mic.isCapturing());
    EXPECT_FALSE(system.isCapturing());
    EXPECT_EQ(lost, QStringList{QStringLiteral("desk_mic")});
    EXPECT_FALSE(devices.selectedDeviceUID().has_value());
    EXPECT_TRUE(devices.availableInputDevices().empty());

    // Starting again fails at once with the same report as a server that never ran: no server
    // answers, rather than a wait for one running out.
    const auto error = errorOf<AudioCaptureError>(test::startError(system.startCapture()));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), AudioCaptureError::Code::permissionDenied);
    const auto micError = errorOf<AudioServerError>(test::startError(mic.startCapture(std::nullopt)));
    ASSERT_TRUE(micError.has_value());
    EXPECT_EQ(micError->code(), AudioServerError::Code::unreachable) << "not refused: a wait ran out";
    EXPECT_FALSE(mic.isCapturing());
}

TEST(ServerFailureTest, AStoppedServerHoldsItsRequestsNotTheEventLoop)
{
    test::PrivatePulseServer server({QStringLiteral("module-null-sink sink_name=speaker"),
                                     test::silentSourceModule(QStringLiteral("desk_mic"))});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    // Settled before the first listing: on PipeWire the session manager names the new input the
    // default a moment after it appears, and the listings below compare the default flag too.
    ASSERT_TRUE(server.setDefaultSource(QStringLiteral("desk_mic")));
    QTemporaryDir dir;
    UserDefaults defaults(dir.path() + QStringLiteral("/settings.json"));
    AudioDeviceManager devices(defaults);
    test::awaitTask(devices.ready());  // connected before the server stops
    const std::vector<AudioInputDevice> inputs = devices.availableInputDevices();
    ASSERT_EQ(inputs.size(), 1u);
    ASSERT_EQ(inputs[0].id, QStringLiteral("desk_mic"));
    ASSERT_TRUE(inputs[0].isDefault);

    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();

    server.suspend();
    auto resumeOnExit = qScopeGuard([&] { server.resume(); });
    MicCaptureManager mic;
    const auto micStart = test::startTask(mic.startCapture(std::nullopt));
    const auto refresh = test::startTask(devices.refreshDevices());
    AudioDeviceManager lateDevices(defaults);  // its first listing waits for the server too
    const auto lateReady = test::startTask(lateDevices.ready());
    // 20 ticks take 0.2 s on an idle machine, longer on a busy one; a loop held by the server
    // fires once at most.
    EXPECT_TRUE(test::waitUntil([&ticks] { return ticks >= 20; }, 5000)) << ticks;
    EXPECT_FALSE(micStart->done || refresh->done || lateReady->done);  // all held by the server
    server.resume();

    ASSERT_TRUE(test::waitUntil([&] { return micStart->done && refresh->done && lateReady->done; }, 10000));
    EXPECT_FALSE(micStart->error);
    EXPECT_TRUE(mic.isCapturing());
    EXPECT_EQ(mic.currentDeviceUID(), QStringLiteral("desk_mic"));
    EXPECT_FALSE(refresh->error);
    EXPECT_EQ(refresh->value, inputs);
    EXPECT_EQ(lateDevices.availableInputDevices(), inputs);
    mic.stopCapture();
}

} // namespace
