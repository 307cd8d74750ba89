// Audio controls and capture recovery of a running session, on a private PulseAudio server the
// tests reconfigure, kill and restart: outputs and microphones that go away, a server that dies
// and comes back, microphone switches.
#include "AppStateFixture.h"
#include "ScriptedSpeech.h"
#include "audio/AudioCaptureManager.h"
#include "audio/AudioDeviceManager.h"
#include "audio/MicCaptureManager.h"
#include "platform/pulse/PulseConnection.h"
#include "support/AudioTestSupport.h"
#include "support/AwaitTask.h"

#include <QTest>

#include <pulse/pulseaudio.h>

using namespace kestu;
using namespace kestu::test;

namespace {

// Takes every recording slot of an input: PulseAudio lets one source feed 256 streams at most,
// so the input stays listed while opening it fails. The streams are corked: they carry nothing.
class FullInput {
public:
    explicit FullInput(const QString& source)
        : m_connection("full-input")
    {
        m_connection.connect();
        PulseConnection::Lock lock(m_connection);
        const pa_sample_spec spec {PA_SAMPLE_S16LE, 8000, 1};
        pa_buffer_attr attributes;
        attributes.maxlength = attributes.fragsize = 1024;
        attributes.tlength = attributes.prebuf = attributes.minreq = std::uint32_t(-1);
        const QByteArray name = source.toUtf8();
        for (int i = 0; i < 256; ++i) {
            pa_stream* stream = pa_stream_new(m_connection.context(), "slot", &spec, nullptr);
            if (!stream)
                break;
            pa_stream_set_state_callback(stream, [](pa_stream*, void* connection) {
                static_cast<PulseConnection*>(connection)->wake();
            }, &m_connection);
            m_streams.push_back(stream);
            pa_stream_connect_record(stream, name.constData(), &attributes, PA_STREAM_START_CORKED);
        }
        m_connection.waitLocked([this] {
            return std::none_of(m_streams.begin(), m_streams.end(),
                                [](pa_stream* s) { return pa_stream_get_state(s) == PA_STREAM_CREATING; });
        }, std::chrono::seconds(10));
    }

    ~FullInput()
    {
        PulseConnection::Lock lock(m_connection);
        for (pa_stream* stream : m_streams) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
    }

    bool isFull() const
    {
        PulseConnection::Lock lock(m_connection);
        return m_streams.size() == 256 && std::all_of(m_streams.begin(), m_streams.end(), [](pa_stream* s) {
            return pa_stream_get_state(s) == PA_STREAM_READY;
        });
    }

private:
    PulseConnection m_connection;
    std::vector<pa_stream*> m_streams;
};

class LiveAudioTest : public AppStateFixture {
protected:
    // A session as far as the audio side sees it: marked active, the given sources capturing.
    AppState& running(AppDurations durations = {})
    {
        AppStateConfig c = config();
        c.durations = durations;
        AppState& s = make(std::move(c));
        awaitTask(s.audioDeviceManager().ready());
        s.setIsSessionActive(true);
        return s;
    }

    static void startSystemAudio(AppState& s) { awaitTask(s.audioCaptureManager().startCapture()); }
    static void startMic(AppState& s, std::optional<QString> uid = std::nullopt)
    {
        awaitTask(s.micCaptureManager().startCapture(std::move(uid)));
    }

    // A whole session on scripted speech (every transcription hears "hello there"), its
    // transcription loops turning every `turn`.
    AppState& session(AppDurations::ms turn = std::chrono::hours(1))
    {
        defaults->set(SettingsStore::Key::whisperModel, "tiny");
        AppStateConfig c = config();
        c.speechEngineFactory = std::make_shared<ScriptedSpeechFactory>(log);
        c.durations.transcriptionCheckInterval = turn;
        AppState& s = make(std::move(c));
        awaitTask(s.startSession());
        return s;
    }

    static qsizetype rowsOf(const AppState& s, TranscriptLine::Speaker speaker)
    {
        return std::count_if(s.transcriptLines().begin(), s.transcriptLines().end(),
                             [speaker](const TranscriptLine& line) { return line.speaker == speaker; });
    }

    // Waits until the source stopped and then runs again.
    static bool restarts(const std::function<bool()>& capturing)
    {
        return waitUntil([&] { return !capturing(); }) && waitUntil(capturing);
    }

    QString speech()
    {
        const QString path = makeSpeech(dir.path(), QStringLiteral("Can we move the release to Friday?"));
        EXPECT_FALSE(path.isEmpty()) << "espeak-ng";
        return path;
    }
};

TEST_F(LiveAudioTest, OutputRemovedWithAnotherPresentRestartsQuietlyStillMuted)
{
    PrivatePulseServer server;
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    const int speaker = server.loadModule({"module-null-sink", "sink_name=speaker"});
    ASSERT_GE(server.loadModule({"module-null-sink", "sink_name=other"}), 0);
    ASSERT_TRUE(server.setDefaultSink("speaker"));

    AppState& s = running();
    s.setIsSystemAudioMuted(true);
    startSystemAudio(s);
    ASSERT_TRUE(server.pactl({"unload-module", QString::number(speaker)}));

    EXPECT_TRUE(restarts([&] { return s.audioCaptureManager().isCapturing(); }));
    EXPECT_TRUE(s.audioCaptureManager().isMuted());
    QTest::qWait(300);
    EXPECT_TRUE(s.activeCards().isEmpty()) << titles(s.activeCards()).join(", ").toStdString();
}

TEST_F(LiveAudioTest, NoOutputLeftGivesUpAfterFourAttemptsWithOneCard)
{
    PrivatePulseServer server;
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    if (server.kind() == AudioServerKind::pipeWire)
        GTEST_SKIP() << "PipeWire always keeps a dummy output, so system audio always restarts there";
    const int speaker = server.loadModule({"module-null-sink", "sink_name=speaker"});

    AppState& s = running(AppDurations().scaled(0.1));
    startSystemAudio(s);
    ASSERT_TRUE(server.pactl({"unload-module", QString::number(speaker)}));

    ASSERT_TRUE(waitUntil([&] { return !s.activeCards().isEmpty(); }));
    QTest::qWait(500);
    ASSERT_EQ(s.activeCards().size(), 1);
    EXPECT_EQ(s.activeCards().first().title, "System audio lost");
    EXPECT_EQ(s.activeCards().first().body,
              "Audio capture could not restart after 4 attempts. Stop and restart the session to resume.");
    EXPECT_EQ(s.activeCards().first().source, InsightCard::Source::error);
    EXPECT_FALSE(s.audioCaptureManager().isCapturing());
    EXPECT_TRUE(log->overlayPanel);
}

TEST_F(LiveAudioTest, ServerKilledAndRestartedWithinTheWaitsRecordsBothSourcesAgain)
{
    PrivatePulseServer server({"module-null-sink sink_name=speaker rate=48000 channels=2",
                               "module-null-sink sink_name=micfeed rate=48000 channels=1",
                               "module-remap-source master=micfeed.monitor source_name=desk_mic"});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    ASSERT_TRUE(server.setDefaultSink("speaker"));
    ASSERT_TRUE(server.setDefaultSource("desk_mic"));
    const QString clip = speech();

    AppState& s = running();
    startSystemAudio(s);
    startMic(s);

    server.kill();
    ASSERT_TRUE(waitUntil([&] {
        return !s.audioCaptureManager().isCapturing() && !s.micCaptureManager().isCapturing();
    }));
    QTest::qWait(700);  // the first attempts fail against no server
    ASSERT_TRUE(server.restart()) << server.log().toStdString();
    server.setDefaultSink("speaker");
    server.setDefaultSource("desk_mic");

    // Both recoveries find the server within their four waits (7.5 s in all; after them they
    // give up and say so in a card).
    ASSERT_TRUE(waitUntil([&] {
        return s.audioCaptureManager().isCapturing() && s.micCaptureManager().isCapturing();
    }));
    EXPECT_TRUE(s.activeCards().isEmpty()) << titles(s.activeCards()).join(", ").toStdString();

    // Both record again: speech into each raises its level.
    float loudestSystem = 0.0f;
    float loudestMic = 0.0f;
    QObject::connect(&s, &AppState::systemAudioLevelChanged, [&] { loudestSystem = std::max(loudestSystem, s.systemAudioLevel()); });
    QObject::connect(&s, &AppState::micAudioLevelChanged, [&] { loudestMic = std::max(loudestMic, s.micAudioLevel()); });
    ASSERT_TRUE(play("speaker", clip));
    ASSERT_TRUE(play("micfeed", clip));
    // The capture runs a little behind the playback.
    EXPECT_TRUE(waitUntil([&] { return loudestSystem > 0.01f; })) << loudestSystem;
    EXPECT_TRUE(waitUntil([&] { return loudestMic > 0.01f; })) << loudestMic;

    // The device list watches the new server: a microphone plugged in now is listed.
    ASSERT_GE(server.addSource("usb_mic"), 0);
    EXPECT_TRUE(waitUntil([&] { return s.audioDeviceManager().getDevice("usb_mic").has_value(); }));
}

TEST_F(LiveAudioTest, SwitchingTheDefaultOutputFollowsIt)
{
    PrivatePulseServer server({"module-null-sink sink_name=speaker rate=48000 channels=2",
                               "module-null-sink sink_name=headset rate=48000 channels=2"});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    ASSERT_TRUE(server.setDefaultSink("speaker"));
    const QString clip = speech();

    AppState& s = running();
    startSystemAudio(s);
    ASSERT_TRUE(server.setDefaultSink("headset"));
    ASSERT_TRUE(restarts([&] { return s.audioCaptureManager().isCapturing(); }));
    EXPECT_EQ(s.audioCaptureManager().currentOutputName(), "headset");

    // What the user now hears is what is recorded.
    float loudest = 0.0f;
    QObject::connect(&s, &AppState::systemAudioLevelChanged, [&] { loudest = std::max(loudest, s.systemAudioLevel()); });
    ASSERT_TRUE(play("headset", clip));
    EXPECT_TRUE(waitUntil([&] { return loudest > 0.01f; })) << loudest;
    EXPECT_TRUE(s.activeCards().isEmpty());
}

TEST_F(LiveAudioTest, StopDuringTheFirstWaitEndsTheRecovery)
{
    PrivatePulseServer server;
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    const int speaker = server.loadModule({"module-null-sink", "sink_name=speaker"});
    ASSERT_GE(server.loadModule({"module-null-sink", "sink_name=other"}), 0);
    ASSERT_TRUE(server.setDefaultSink("speaker"));

    AppState& s = running();
    startSystemAudio(s);
    ASSERT_TRUE(server.pactl({"unload-module", QString::number(speaker)}));
    ASSERT_TRUE(waitUntil([&] { return !s.audioCaptureManager().isCapturing(); }));
    s.stopSession();

    QTest::qWait(1500);  // past the first attempt's time
    EXPECT_FALSE(s.audioCaptureManager().isCapturing());
    EXPECT_TRUE(s.activeCards().isEmpty());
}

TEST_F(LiveAudioTest, AStopAndANewStartDuringAWaitLeaveTheNewCaptureAlone)
{
    PrivatePulseServer server;
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    const int speaker = server.loadModule({"module-null-sink", "sink_name=speaker"});
    ASSERT_GE(server.loadModule({"module-null-sink", "sink_name=other"}), 0);
    ASSERT_TRUE(server.setDefaultSink("speaker"));

    AppState& s = session();
    ASSERT_TRUE(s.audioCaptureManager().isCapturing());

    ASSERT_TRUE(server.pactl({"unload-module", QString::number(speaker)}));
    ASSERT_TRUE(waitUntil([&] { return !s.audioCaptureManager().isCapturing(); }));
    s.stopSession();
    awaitTask(s.startSession());
    ASSERT_TRUE(s.audioCaptureManager().isCapturing());

    QTest::qWait(2000);  // past the old sequence's attempts
    EXPECT_TRUE(s.audioCaptureManager().isCapturing());
    EXPECT_EQ(s.audioCaptureManager().currentOutputName(), "other");
    // One recording stream: the new session's.
    const auto streams = server.pactl({"list", "short", "source-outputs"});
    ASSERT_TRUE(streams.has_value());
    EXPECT_EQ(streams->split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 1) << streams->toStdString();
    EXPECT_EQ(titles(s.activeCards()), QStringList());
}

// The chosen microphone goes away: during a session the default one takes over (or, with none
// left, the microphone is reported lost); without a session nothing happens.
TEST_F(LiveAudioTest, ChosenMicrophoneLost)
{
    const struct {
        const char* name;
        bool session;
        bool otherMic;
        QStringList cards;
        bool capturing;
    } cases[] = {
        {"session, default left", true, true, {"Microphone disconnected"}, true},
        {"session, none left", true, false, {"Microphone lost"}, false},
        {"idle", false, true, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrivatePulseServer server({"module-null-sink sink_name=speaker"});
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        const int desk = server.addSource("desk_mic");
        if (c.otherMic) {
            ASSERT_GE(server.addSource("builtin_mic"), 0);
            ASSERT_TRUE(server.setDefaultSource("builtin_mic"));
        }
        AppState& s = running();
        s.setIsSessionActive(c.session);
        s.audioDeviceManager().setSelectedDeviceUID(QStringLiteral("desk_mic"));
        if (c.session)
            startMic(s, QStringLiteral("desk_mic"));

        ASSERT_TRUE(server.pactl({"unload-module", QString::number(desk)}));
        ASSERT_TRUE(waitUntil([&] { return !s.audioDeviceManager().selectedDeviceUID(); }));
        // The default microphone takes over, or the loss is shown; then nothing more comes.
        EXPECT_TRUE(waitUntil([&] {
            return titles(s.activeCards()) == c.cards && s.micCaptureManager().isCapturing() == c.capturing;
        }));
        QTest::qWait(500);
        EXPECT_EQ(titles(s.activeCards()), c.cards);
        EXPECT_EQ(s.micCaptureManager().isCapturing(), c.capturing);
        if (c.capturing) {
            EXPECT_EQ(s.micCaptureManager().currentDeviceUID(), "builtin_mic");
        }
        state.reset();
    }
}

// The input the microphone records goes away while "System Default" is chosen: the default
// input left takes over, or with none left the microphone is reported lost. The server moves the
// stream to what is left, the speaker's monitor too: the microphone never records that, so what
// the speaker plays never comes in as the user's speech.
TEST_F(LiveAudioTest, TheMicrophonesInputGoingAwayIsHandledAsTheChosenOneLost)
{
    const struct {
        const char* name;
        bool otherInput;
        QStringList cards;
        std::optional<QString> captured;
        const char* status;
    } cases[] = {
        {"another input left", true, {"Microphone disconnected"}, "builtin_mic", "Capturing audio + mic..."},
        {"no input left", false, {"Microphone lost"}, std::nullopt, "Capturing audio (no mic)..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrivatePulseServer server({"module-null-sink sink_name=speaker rate=48000 channels=2"});
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        ASSERT_TRUE(server.setDefaultSink("speaker"));
        const int desk = server.addSource("desk_mic");
        ASSERT_GE(desk, 0);
        if (c.otherInput) {
            ASSERT_GE(server.addSource("builtin_mic"), 0);
        }
        ASSERT_TRUE(server.setDefaultSource("desk_mic"));
        const QString clip = speech();

        AppState& s = session(std::chrono::milliseconds(500));
        ASSERT_TRUE(s.isSessionActive());
        ASSERT_EQ(s.micCaptureManager().currentDeviceUID(), "desk_mic");

        ASSERT_TRUE(server.pactl({"unload-module", QString::number(desk)}));
        EXPECT_TRUE(waitUntil([&] {
            return titles(s.activeCards()) == c.cards && s.micCaptureManager().currentDeviceUID() == c.captured
                && s.statusMessage() == c.status;
        })) << titles(s.activeCards()).join(", ").toStdString() << " / " << s.statusMessage().toStdString();
        EXPECT_FALSE(s.audioDeviceManager().selectedDeviceUID());

        // Speech from the speaker: once the transcription has taken a few turns since it ended,
        // it came in as the remote side's only.
        ASSERT_TRUE(play("speaker", clip));
        const qsizetype remoteRows = rowsOf(s, TranscriptLine::Speaker::remote);
        EXPECT_TRUE(waitUntil([&] { return rowsOf(s, TranscriptLine::Speaker::remote) >= remoteRows + 3; }));
        EXPECT_EQ(rowsOf(s, TranscriptLine::Speaker::local), 0);
        EXPECT_EQ(titles(s.activeCards()), c.cards);
        s.stopSession();
        state.reset();
    }
}

// The server moves the microphone's stream while its input stays (as a move in the desktop's
// mixer does): to another input, the picker and the status follow; to an output's monitor, the
// microphone records none of it, and the default input takes over as when the input is lost.
TEST_F(LiveAudioTest, AMoveByTheServerIsFollowedToAnInputButNeverToAMonitor)
{
    const struct {
        const char* name;
        const char* target;
        QStringList cards;
        const char* captured;
        std::optional<QString> chosen;
    } cases[] = {
        {"to another input", "usb_mic", {}, "usb_mic", "usb_mic"},
        {"to the speaker's monitor", "speaker.monitor", {"Microphone disconnected"}, "desk_mic", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrivatePulseServer server({"module-null-sink sink_name=speaker"});
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        ASSERT_GE(server.addSource("desk_mic"), 0);
        ASSERT_GE(server.addSource("usb_mic"), 0);
        ASSERT_TRUE(server.setDefaultSource("desk_mic"));
        defaults->remove(SettingsStore::Key::selectedMicDeviceUID);  // "System Default"
        AppState& s = running();
        startMic(s);
        const std::vector<std::uint32_t> streams = server.recordingsOf(QStringLiteral("desk_mic"));
        ASSERT_EQ(streams.size(), 1u);

        // PipeWire's service at times answers a move without making it: while the stream is
        // still on its input, it is moved again.
        ASSERT_TRUE(waitUntil([&] {
            if (server.recordingsOf(QStringLiteral("desk_mic")) != streams)
                return true;
            server.pactl({"move-source-output", QString::number(streams.front()), c.target});
            return false;
        }));
        EXPECT_TRUE(waitUntil([&] {
            return titles(s.activeCards()) == c.cards && s.micCaptureManager().currentDeviceUID() == c.captured
                && s.audioDeviceManager().selectedDeviceUID() == c.chosen
                && s.statusMessage() == "Capturing audio + mic...";
        })) << titles(s.activeCards()).join(", ").toStdString() << " / " << s.statusMessage().toStdString();
        EXPECT_TRUE(waitUntil([&] {
            return server.recordingsOf(QString::fromLatin1(c.captured)).size() == 1
                && server.recordingsOf(QStringLiteral("speaker.monitor")).empty();
        }));
        state.reset();
    }
}

// With no other source at all, PulseAudio ends the microphone's stream when its input goes
// (PipeWire keeps a dummy output, whose monitor takes the stream: the case above). That is the
// input lost as well, reported at once rather than after the restart attempts.
TEST_F(LiveAudioTest, AnInputGoneWithNoSourceLeftIsReportedLostAtOnce)
{
    PrivatePulseServer server;
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    if (server.kind() == AudioServerKind::pipeWire)
        GTEST_SKIP() << "PipeWire always keeps a dummy output, whose monitor is a source";
    const int desk = server.addSource("desk_mic");
    ASSERT_GE(desk, 0);
    ASSERT_TRUE(server.setDefaultSource("desk_mic"));
    AppDurations durations;
    durations.captureRecoveryWaits = {std::chrono::hours(1)};
    AppState& s = running(durations);
    startMic(s);
    ASSERT_TRUE(s.micCaptureManager().isCapturing());

    ASSERT_TRUE(server.pactl({"unload-module", QString::number(desk)}));
    EXPECT_TRUE(waitUntil([&] {
        return titles(s.activeCards()) == QStringList{"Microphone lost"} && !s.micCaptureManager().isCapturing()
            && s.statusMessage() == "Capturing audio (no mic)...";
    })) << titles(s.activeCards()).join(", ").toStdString() << " / " << s.statusMessage().toStdString();
}

// Choosing a microphone: idle only stores the choice; in a session capture moves to it; a
// switch that fails with no microphone at all says the microphone is lost (not "Using default").
TEST_F(LiveAudioTest, ChoosingAMicrophone)
{
    PrivatePulseServer server({"module-null-sink sink_name=speaker"});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    const int desk = server.addSource("desk_mic");
    const int usb = server.addSource("usb_mic");
    ASSERT_TRUE(server.setDefaultSource("desk_mic"));
    AppState& s = running();

    s.setIsSessionActive(false);
    awaitTask(s.handleMicDeviceChange(QStringLiteral("usb_mic")));
    EXPECT_EQ(defaults->string(SettingsStore::Key::selectedMicDeviceUID), "usb_mic");
    EXPECT_FALSE(s.micCaptureManager().isCapturing());

    s.setIsSessionActive(true);
    s.setIsMicMuted(true);
    startMic(s);
    awaitTask(s.handleMicDeviceChange(std::nullopt));  // "System Default"
    EXPECT_EQ(s.micCaptureManager().currentDeviceUID(), "desk_mic");
    EXPECT_FALSE(defaults->object(SettingsStore::Key::selectedMicDeviceUID));
    awaitTask(s.handleMicDeviceChange(QStringLiteral("usb_mic")));
    EXPECT_EQ(s.micCaptureManager().currentDeviceUID(), "usb_mic");
    EXPECT_TRUE(s.micCaptureManager().isMuted());
    EXPECT_TRUE(s.activeCards().isEmpty());

    // No input left at all: the switch and the default both fail. (Back on the default and
    // stopped first, so the removal itself reports no lost choice and no lost input.)
    awaitTask(s.handleMicDeviceChange(std::nullopt));
    s.micCaptureManager().stopCapture();
    ASSERT_TRUE(server.pactl({"unload-module", QString::number(desk)}));
    ASSERT_TRUE(server.pactl({"unload-module", QString::number(usb)}));
    ASSERT_TRUE(waitUntil([&] {
        return !s.audioDeviceManager().getDevice("desk_mic") && !s.audioDeviceManager().getDevice("usb_mic");
    }));
    awaitTask(s.handleMicDeviceChange(QStringLiteral("usb_mic")));
    EXPECT_EQ(titles(s.activeCards()), QStringList{"Microphone lost"});
    EXPECT_EQ(s.activeCards().first().body, "Mic device disconnected and default mic not available.");
    EXPECT_FALSE(s.micCaptureManager().isCapturing());
}

// The chosen microphone is listed but cannot be opened while the default one can: the start
// says it runs on the default device, and a switch to it reports that and keeps the choice.
TEST_F(LiveAudioTest, AChosenMicrophoneThatCannotBeOpenedGivesWayToTheDefault)
{
    PrivatePulseServer server({"module-null-sink sink_name=speaker"});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    if (server.kind() == AudioServerKind::pipeWire)
        GTEST_SKIP() << "PipeWire sets no limit of streams per input, so every listed input opens";
    ASSERT_GE(server.addSource("desk_mic"), 0);
    ASSERT_GE(server.addSource("builtin_mic"), 0);
    ASSERT_TRUE(server.setDefaultSource("builtin_mic"));
    FullInput full(QStringLiteral("desk_mic"));
    ASSERT_TRUE(full.isFull());

    defaults->set(SettingsStore::Key::selectedMicDeviceUID, "desk_mic");
    AppState& s = session();
    ASSERT_TRUE(s.isSessionActive());
    EXPECT_EQ(s.statusMessage(), "Capturing audio + mic (default device)...");
    EXPECT_EQ(s.micCaptureManager().currentDeviceUID(), "builtin_mic");
    EXPECT_EQ(defaults->string(SettingsStore::Key::selectedMicDeviceUID), "desk_mic");
    EXPECT_TRUE(s.activeCards().isEmpty()) << "no card at the start";

    awaitTask(s.handleMicDeviceChange(std::nullopt));
    awaitTask(s.handleMicDeviceChange(QStringLiteral("desk_mic")));
    EXPECT_EQ(titles(s.activeCards()), QStringList{"Microphone unavailable"});
    EXPECT_EQ(s.activeCards().first().body, "Failed to switch to selected device. Using default mic.");
    EXPECT_TRUE(s.micCaptureManager().isCapturing());
    EXPECT_EQ(s.micCaptureManager().currentDeviceUID(), "builtin_mic");
    EXPECT_FALSE(defaults->object(SettingsStore::Key::selectedMicDeviceUID)) << "the choice is not stored";
    s.stopSession();
}

} // namespace
