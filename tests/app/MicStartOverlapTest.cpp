// Microphone starts that overlap during a session: the user's switch overtakes a start under way
// (the session's own, a recovery's) and decides what is captured, a recovery waits for a switch
// under way instead of overtaking it, and the picker and the status line end naming what is
// captured. Each case runs its own audio server, which it freezes to hold one start open while
// the other begins.
#include "AppStateFixture.h"
#include "ScriptedSpeech.h"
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

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

using namespace kestu;
using namespace kestu::test;

namespace {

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
        const std::vector<std::uint32_t> streams = server.recordingsOf(source);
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
        const char* captured;
        const char* other;
    } cases[] = {
        // The recovery waits for the switch, which decides: the picked input is captured.
        {"the recovery wakes while the switch opens", true, "usb_mic", {}, "usb_mic", "desk_mic"},
        // The switch overtakes the recovery's start and fails, the default too: the recovery goes
        // on and brings the chosen input back.
        {"the switch comes while the recovery opens, and fails", false, "unplugged_mic", {"Microphone lost"},
         "desk_mic", "usb_mic"},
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
        EXPECT_EQ(mic.currentDeviceUID(), QString::fromLatin1(c.captured));
        EXPECT_EQ(s.audioDeviceManager().selectedDeviceUID(), mic.currentDeviceUID());
        EXPECT_EQ(titles(s.activeCards()), c.cards);
        EXPECT_TRUE(waitUntil([&] { return s.statusMessage() == "Capturing audio + mic..."; }))
            << s.statusMessage().toStdString();
        // One recording stream: the captured one.
        EXPECT_TRUE(waitUntil([&] {
            return server.recordingsOf(QString::fromLatin1(c.captured)).size() == 1
                && server.recordingsOf(QString::fromLatin1(c.other)).empty();
        }));
        state.reset();
    }
}

// Calls `onLine` on the thread that logs, at each log line that begins with `start`, while it
// lives; that thread goes on once `onLine` returns.
class OnLogLine {
public:
    OnLogLine(QString start, std::function<void()> onLine)
    {
        const std::lock_guard lock(s_mutex);
        s_start = std::move(start);
        s_onLine = std::move(onLine);
        s_previous = qInstallMessageHandler(handle);
    }
    ~OnLogLine()
    {
        const std::lock_guard lock(s_mutex);
        qInstallMessageHandler(s_previous);
        s_onLine = nullptr;
    }
    OnLogLine(const OnLogLine&) = delete;
    OnLogLine& operator=(const OnLogLine&) = delete;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        QtMessageHandler previous;
        {
            const std::lock_guard lock(s_mutex);
            if (s_onLine && message.startsWith(s_start))
                s_onLine();
            previous = s_previous;
        }
        previous(type, context, message);
    }

    static inline std::mutex s_mutex;
    static inline QString s_start;
    static inline std::function<void()> s_onLine;
    static inline QtMessageHandler s_previous = nullptr;
};

// The user picks a microphone while the session's own start of the chosen one is opening: the
// pick decides. When it finds no microphone at all, the status line says so, as the card does.
TEST_F(MicStartOverlapTest, ASessionStartThatTheUsersSwitchOvertakesReportsWhatTheSwitchFound)
{
    PrivatePulseServer server({"module-null-sink sink_name=speaker"});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    ASSERT_TRUE(server.setDefaultSink("speaker"));
    ASSERT_GE(server.addSource("desk_mic"), 0);
    // With an output's monitor as the default input, an input that is not there has no fallback.
    ASSERT_TRUE(server.setDefaultSource("speaker.monitor"));

    defaults->set(SettingsStore::Key::whisperModel, "tiny");
    defaults->set(SettingsStore::Key::selectedMicDeviceUID, "desk_mic");
    AppStateConfig configured = config();
    configured.speechEngineFactory = std::make_shared<ScriptedSpeechFactory>(log);
    configured.durations.transcriptionCheckInterval = std::chrono::hours(1);
    AppState& s = make(std::move(configured));
    awaitTask(s.audioDeviceManager().ready());

    // The server freezes as the session's start of the microphone begins to open it, so that
    // start is still under way when the user's switch begins.
    std::atomic<bool> frozen = false;
    auto resume = qScopeGuard([&] { server.resume(); });
    std::shared_ptr<TaskOutcome<void>> starting;
    {
        OnLogLine freeze(QStringLiteral("opening the microphone"), [&] {
            if (!frozen.exchange(true))
                server.suspend();
        });
        starting = startTask(s.startSession());
        ASSERT_TRUE(waitUntil([&] { return frozen.load(); }));
    }
    auto switching = startTask(s.handleMicDeviceChange(QStringLiteral("unplugged_mic")));
    resume.dismiss();
    server.resume();

    ASSERT_TRUE(waitUntil([&] { return starting->done && switching->done; }));
    ASSERT_TRUE(s.isSessionActive());
    EXPECT_FALSE(s.micCaptureManager().isCapturing());
    EXPECT_EQ(titles(s.activeCards()), QStringList{"Microphone lost"});
    EXPECT_EQ(s.statusMessage(), "Capturing audio (no mic)...");
    s.stopSession();
}

} // namespace
