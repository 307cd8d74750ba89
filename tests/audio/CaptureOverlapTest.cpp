// Capture starts that overlap: a start asked for while an earlier one is still awaited, or a stop
// asked for meanwhile, decides what the manager captures; the earlier start closes the stream it
// opened and tells its caller it was overtaken. Each test runs its own server, whose recording
// streams (source outputs) it counts.
#include "audio/AudioCaptureError.h"
#include "audio/AudioCaptureManager.h"
#include "audio/MicCaptureError.h"
#include "audio/MicCaptureManager.h"
#include "CaptureTestHelpers.h"
#include "support/AudioTestSupport.h"
#include "support/AwaitTask.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QHash>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

using namespace kestu;
using test::errorOf;
using test::startTask;
using test::waitUntil;

namespace {

// Whether a thread of this process has that name (each audio server connection names its own).
bool threadRuns(const QByteArray& name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return std::any_of(ids.begin(), ids.end(), [&](const QString& id) {
        return test::readFile(tasks.filePath(id) + QStringLiteral("/comm")).trimmed() == name;
    });
}

class CaptureOverlapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        ASSERT_TRUE(server.setDefaultSink(QStringLiteral("speaker")));
        ASSERT_TRUE(server.setDefaultSource(QStringLiteral("desk_mic")));
        idleRecordings = recordings();
        ASSERT_GE(idleRecordings, 0);
    }

    // How many recording streams the server has open, or -1 when it cannot be asked.
    int recordings() const
    {
        const auto list = server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
        return list ? int(list->split(QLatin1Char('\n'), Qt::SkipEmptyParts).size()) : -1;
    }

    // The names of the sources the recording streams record from.
    QStringList recordedSources() const
    {
        const auto streams = server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
        const auto sources = server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
        if (!streams || !sources)
            return {};
        QHash<QString, QString> names;
        for (const QString& line : sources->split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            names.insert(line.section(QLatin1Char('\t'), 0, 0), line.section(QLatin1Char('\t'), 1, 1));
        QStringList recorded;
        for (const QString& line : streams->split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            recorded << names.value(line.section(QLatin1Char('\t'), 1, 1));
        recorded.sort();
        return recorded;
    }

    // A stream started afresh runs, and its end is reported once when the server dies.
    template <typename Manager, typename Start>
    void expectTheEndOfANewStreamReported(Manager& manager, Start start)
    {
        int stops = 0;
        manager.onStreamStopped = [&stops] { ++stops; };
        ASSERT_FALSE(test::startError(start()));
        EXPECT_TRUE(manager.isCapturing());
        EXPECT_EQ(recordings(), idleRecordings + 1);
        server.kill();
        ASSERT_TRUE(test::waitUntil([&] { return stops > 0; }));
        test::settle(200);
        EXPECT_EQ(stops, 1);
        EXPECT_FALSE(manager.isCapturing());
    }

    test::PrivatePulseServer server{{QStringLiteral("module-null-sink sink_name=speaker"),
                                     test::silentSourceModule(QStringLiteral("desk_mic"))}};
    int idleRecordings = 0;
};

// The common case: both starts work. The earlier caller learns that its start did not take; one
// stream runs, the later start's.
TEST_F(CaptureOverlapTest, ALaterStartThatWorksOvertakesAnEarlierOne)
{
    ASSERT_GE(server.addSource(QStringLiteral("usb_mic")), 0);
    MicCaptureManager mic;
    const auto firstMic = startTask(mic.startCapture(QStringLiteral("desk_mic")));
    const auto secondMic = startTask(mic.startCapture(QStringLiteral("usb_mic")));
    ASSERT_FALSE(firstMic->done || secondMic->done);
    ASSERT_TRUE(waitUntil([&] { return firstMic->done && secondMic->done; }));

    EXPECT_FALSE(firstMic->error);
    EXPECT_FALSE(secondMic->error);
    EXPECT_EQ(firstMic->value, CaptureStart::overtaken);
    EXPECT_EQ(secondMic->value, CaptureStart::started);
    EXPECT_EQ(mic.currentDeviceUID(), "usb_mic");
    EXPECT_TRUE(waitUntil([&] { return recordedSources() == QStringList{"usb_mic"}; }))
        << recordedSources().join(", ").toStdString();

    AudioCaptureManager system;
    const auto firstSystem = startTask(system.startCapture());
    const auto secondSystem = startTask(system.startCapture());
    ASSERT_FALSE(firstSystem->done || secondSystem->done);
    ASSERT_TRUE(waitUntil([&] { return firstSystem->done && secondSystem->done; }));

    EXPECT_FALSE(firstSystem->error);
    EXPECT_FALSE(secondSystem->error);
    EXPECT_EQ(firstSystem->value, CaptureStart::overtaken);
    EXPECT_EQ(secondSystem->value, CaptureStart::started);
    EXPECT_EQ(system.currentOutputName(), "speaker");
    EXPECT_TRUE(waitUntil([&] { return recordedSources() == QStringList({"speaker.monitor", "usb_mic"}); }))
        << recordedSources().join(", ").toStdString();
}

TEST_F(CaptureOverlapTest, AMicrophoneStartOvertakenByOneThatFailsLeavesNothingOpen)
{
    // With an output's monitor as the default input, an input that is not there has no fallback.
    ASSERT_TRUE(server.setDefaultSource(QStringLiteral("speaker.monitor")));
    MicCaptureManager mic;
    // Both asked for before either is through, as when a restart and the user's switch meet.
    const auto first = test::startTask(mic.startCapture(QStringLiteral("desk_mic")));
    const auto second = test::startTask(mic.startCapture(QStringLiteral("unplugged_mic")));
    ASSERT_FALSE(first->done || second->done);
    ASSERT_TRUE(test::waitUntil([&] { return first->done && second->done; }, 10000));

    EXPECT_FALSE(first->error);
    EXPECT_EQ(first->value, CaptureStart::overtaken);
    const auto error = errorOf<MicCaptureError>(second->error);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), MicCaptureError::Code::noMicAvailable);
    // The state is the later start's: nothing captures, and the stream the first one opened is
    // closed rather than kept running unwatched.
    EXPECT_FALSE(mic.isCapturing());
    EXPECT_FALSE(mic.currentDeviceUID().has_value());
    EXPECT_TRUE(test::waitUntil([&] { return recordings() == idleRecordings; })) << recordings();

    expectTheEndOfANewStreamReported(mic, [&] { return mic.startCapture(QStringLiteral("desk_mic")); });
}

TEST_F(CaptureOverlapTest, ASystemAudioStartOvertakenByOneThatFailsLeavesNothingOpen)
{
    AudioCaptureManager system;
    // The first start connects to the server and waits on it, frozen, while the second is asked
    // for; the second then finds no server at all.
    server.suspend();
    auto resumeOnExit = qScopeGuard([&] { server.resume(); });
    const auto first = test::startTask(system.startCapture());
    ASSERT_TRUE(test::waitUntil([] { return threadRuns("kestu-sysaudio"); }));
    QTemporaryDir nowhere;
    qputenv("PULSE_SERVER", ("unix:" + nowhere.path() + "/no-server").toUtf8());
    const auto second = test::startTask(system.startCapture());
    server.resume();
    ASSERT_TRUE(test::waitUntil([&] { return first->done && second->done; }, 10000));
    qputenv("PULSE_SERVER", server.address().toUtf8());

    EXPECT_FALSE(first->error);
    EXPECT_EQ(first->value, CaptureStart::overtaken);
    const auto error = errorOf<AudioCaptureError>(second->error);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), AudioCaptureError::Code::permissionDenied);
    EXPECT_FALSE(system.isCapturing());
    EXPECT_FALSE(system.currentOutputName().has_value());
    EXPECT_TRUE(test::waitUntil([&] { return recordings() == idleRecordings; })) << recordings();

    expectTheEndOfANewStreamReported(system, [&] { return system.startCapture(); });
}

TEST_F(CaptureOverlapTest, AStopEndsTheStartsStillAwaited)
{
    AudioCaptureManager system;
    MicCaptureManager mic;
    const auto systemStart = test::startTask(system.startCapture());
    const auto micStart = test::startTask(mic.startCapture(std::nullopt));
    // The session ended while its captures were opening.
    system.stopCapture();
    mic.stopCapture();
    ASSERT_TRUE(test::waitUntil([&] { return systemStart->done && micStart->done; }, 10000));

    EXPECT_FALSE(systemStart->error);
    EXPECT_FALSE(micStart->error);
    EXPECT_EQ(systemStart->value, CaptureStart::overtaken);
    EXPECT_EQ(micStart->value, CaptureStart::overtaken);
    EXPECT_FALSE(system.isCapturing());
    EXPECT_FALSE(mic.isCapturing());
    EXPECT_TRUE(test::waitUntil([&] { return recordings() == idleRecordings; })) << recordings();
}

} // namespace
