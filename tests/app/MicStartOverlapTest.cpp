// A capture recovery and the user's microphone switch that overlap during a session: the later
// start decides what is captured, the earlier one counts as not started, and the picker ends
// naming the input that is captured. Each case runs its own audio server, which it freezes to
// hold one start open while the other begins.
#include "AppStateFixture.h"
#include "audio/AudioDeviceManager.h"
#include "audio/MicCaptureManager.h"
#include "platform/pulse/AudioServerError.h"
#include "platform/pulse/PulseConnection.h"
#include "support/AudioTestSupport.h"
#include "support/AwaitTask.h"
#include "support/QtPrinters.h"

#include <QScopeGuard>
#include <QTimer>

#include <pulse/pulseaudio.h>

#include <functional>
#include <vector>

using namespace kestu;
using namespace kestu::test;

namespace {

// The server's indexes of the streams that record from that source.
std::vector<std::uint32_t> recordingsOf(const PrivatePulseServer& server, const QString& source)
{
    const auto streams = server.pactl({"list", "short", "source-outputs"});
    const auto sources = server.pactl({"list", "short", "sources"});
    std::vector<std::uint32_t> found;
    if (!streams || !sources)
        return found;
    QString sourceIndex;
    for (const QString& line : sources->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.section(QLatin1Char('\t'), 1, 1) == source)
            sourceIndex = line.section(QLatin1Char('\t'), 0, 0);
    }
    for (const QString& line : streams->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!sourceIndex.isEmpty() && line.section(QLatin1Char('\t'), 1, 1) == sourceIndex)
            found.push_back(line.section(QLatin1Char('\t'), 0, 0).toUInt());
    }
    return found;
}

// Ends the streams that record from that source from the server's side, as the server does when
// it drops one, until `ended` holds; false when it does not within the wait. PipeWire's service
// at times answers a kill without ending the stream: what is still listed is killed again.
bool dropRecordingsOf(const PrivatePulseServer& server, const QString& source, const std::function<bool()>& ended)
{
    PulseConnection connection("drop-recordings");
    connection.connect();
    return waitUntil([&] {
        if (ended())
            return true;
        const std::vector<std::uint32_t> streams = recordingsOf(server, source);
        PulseConnection::Lock lock(connection);
        for (const std::uint32_t index : streams) {
            try {
                connection.finishOperation(pa_context_kill_source_output(connection.context(), index, nullptr, nullptr),
                                           PulseConnection::defaultTimeout);
            } catch (const AudioServerError&) {
                // gone meanwhile
            }
        }
        return false;
    });
}

// Turns the event loop until a timer started before this call for `wait` has fired: timers fire
// in the order of their times, and one of the default kind is late by a twentieth at most.
bool outlast(std::chrono::milliseconds wait)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    bool fired = false;
    QObject::connect(&timer, &QTimer::timeout, [&fired] { fired = true; });
    timer.start(wait + wait / 2);
    return waitUntil([&] { return fired; }, 60000);
}

class MicStartOverlapTest : public AppStateFixture {
protected:
    // Each wait of the recovery.
    static constexpr AppDurations::ms recoveryWait {1000};
};

TEST_F(MicStartOverlapTest, ARecoveryAndASwitchThatOverlapEndWithThePickerNamingTheInputCaptured)
{
    const struct {
        const char* name;
        bool switchFirst;  // the switch begins before the recovery wakes, else after it
        const char* switchTo;
        QStringList cards;
    } cases[] = {
        // The recovery's start overtakes the switch: the choice in force stays, and is captured.
        {"the recovery wakes while the switch opens", true, "usb_mic", {}},
        // The switch overtakes the recovery's start and fails, the default too: the recovery goes
        // on and brings the chosen input back.
        {"the switch comes while the recovery opens, and fails", false, "unplugged_mic", {"Microphone lost"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrivatePulseServer server({"module-null-sink sink_name=speaker"});
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        ASSERT_GE(server.addSource("desk_mic"), 0);
        ASSERT_GE(server.addSource("usb_mic"), 0);
        // With an output's monitor as the default input, an input that is not there has no fallback.
        ASSERT_TRUE(server.setDefaultSource("speaker.monitor"));

        AppStateConfig configured = config();
        configured.durations.captureRecoveryWaits = {recoveryWait, recoveryWait, recoveryWait, recoveryWait};
        AppState& s = make(std::move(configured));
        MicCaptureManager& mic = s.micCaptureManager();
        awaitTask(s.audioDeviceManager().ready());
        s.setIsSessionActive(true);
        s.audioDeviceManager().setSelectedDeviceUID(QStringLiteral("desk_mic"));
        awaitTask(mic.startCapture(QStringLiteral("desk_mic")));
        ASSERT_TRUE(mic.isCapturing());

        // The stream ends on its own; the recovery waits, then starts the chosen input again.
        ASSERT_TRUE(dropRecordingsOf(server, QStringLiteral("desk_mic"), [&] { return !mic.isCapturing(); }));

        // Frozen, the server holds each start open until the other has begun.
        server.suspend();
        auto resume = qScopeGuard([&] { server.resume(); });
        std::shared_ptr<TaskOutcome<void>> switching;
        if (c.switchFirst)
            switching = startTask(s.handleMicDeviceChange(QString::fromLatin1(c.switchTo)));
        ASSERT_TRUE(outlast(recoveryWait));  // the recovery woke and began its start
        if (!c.switchFirst)
            switching = startTask(s.handleMicDeviceChange(QString::fromLatin1(c.switchTo)));
        resume.dismiss();
        server.resume();

        ASSERT_TRUE(waitUntil([&] { return switching->done; }));
        EXPECT_TRUE(waitUntil([&] { return mic.isCapturing(); }));
        EXPECT_EQ(mic.currentDeviceUID(), "desk_mic");
        EXPECT_EQ(s.audioDeviceManager().selectedDeviceUID(), mic.currentDeviceUID());
        EXPECT_EQ(titles(s.activeCards()), c.cards);
        // One recording stream: the captured one.
        EXPECT_TRUE(waitUntil([&] {
            return recordingsOf(server, QStringLiteral("desk_mic")).size() == 1
                && recordingsOf(server, QStringLiteral("usb_mic")).empty();
        }));
        state.reset();
    }
}

} // namespace
