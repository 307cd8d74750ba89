// The audio server dies during a session. Restarted at once, both sources come back by
// themselves and nothing is shown; gone for longer than the restart attempts last, the lost
// sources are shown as cards, the program stays up, and the next session captures again.
// Runs once on PulseAudio and once on PipeWire (its PulseAudio service), each time on a server
// of its own, so that no other test loses its audio.
#include "SessionScenario.h"

#include "support/AudioTestSupport.h"
#include "support/Stutter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace kestu::e2e {
namespace {

using nlohmann::json;

// The server's defaults, inputs and capture streams: failure output.
std::string streams(const test::PrivatePulseServer& server)
{
    QString out;
    for (const QStringList& arguments : {QStringList {QStringLiteral("info")},
                                         QStringList {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")},
                                         QStringList {QStringLiteral("list"), QStringLiteral("source-outputs")}})
        out += server.pactl(arguments).value_or(QStringLiteral("(pactl failed)")) + QLatin1Char('\n');
    return out.toStdString();
}

// Stops a running process (SIGSTOP) until the object goes.
class ProgramHeld {
public:
    explicit ProgramHeld(qint64 pid)
        : m_pid(pid_t(pid))
    {
        if (m_pid > 0) {
            test::stutterHold(m_pid);
            ::kill(m_pid, SIGSTOP);
        }
    }
    ~ProgramHeld()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGCONT);
            test::stutterRelease(m_pid);
        }
    }
    ProgramHeld(const ProgramHeld&) = delete;
    ProgramHeld& operator=(const ProgramHeld&) = delete;

private:
    pid_t m_pid;
};

// Makes the private servers started meanwhile of that kind.
class ServerKind {
public:
    explicit ServerKind(const char* kind)
        : m_previous(qgetenv("KESTU_AUDIO_SERVER"))
    {
        qputenv("KESTU_AUDIO_SERVER", kind);
    }
    ~ServerKind() { qputenv("KESTU_AUDIO_SERVER", m_previous); }

private:
    QByteArray m_previous;
};

void restartScenario()
{
    test::PrivatePulseServer server(test::testDeviceModules());   // PULSE_SERVER of this process names it
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    ASSERT_TRUE(test::setTestDeviceDefaults(server));

    E2EHarness harness;
    E2EHarness::note(QStringLiteral("launch and start a session"));
    ASSERT_TRUE(launchSetUpUser(harness, quietScript(), {}, 30));
    ASSERT_TRUE(startSessionFromLauncher(harness)) << harness.describeAll().toStdString();
    E2EHarness::note(QStringLiteral("speech into both sources"));
    ASSERT_TRUE(speakAndWaitForBothRows(harness, 0, 0)) << harness.describeAll().toStdString() << streams(server);

    // Killed and back at once: the first restart attempts find it again. The program is held
    // still meanwhile, so that the server is back before its first attempt however long a
    // loaded machine takes to start the server (the attempts give up after 7.5 s).
    E2EHarness::note(QStringLiteral("server killed and back at once"));
    {
        const ProgramHeld held(harness.pid());
        server.kill();
        ASSERT_TRUE(server.restart()) << server.log().toStdString();
        ASSERT_TRUE(test::setTestDeviceDefaults(server));
    }
    const int remote = harness.transcriptRowCount(QStringLiteral("REMOTE"));
    const int local = harness.transcriptRowCount(QStringLiteral("LOCAL"));
    EXPECT_TRUE(speakAndWaitForBothRows(harness, remote, local)) << harness.describeAll().toStdString() << streams(server);
    EXPECT_FALSE(showsText(harness, QStringLiteral("System audio lost")));
    EXPECT_FALSE(showsText(harness, QStringLiteral("Microphone lost")));

    // Gone for longer than the four attempts wait (7.5 s): both losses are shown.
    E2EHarness::note(QStringLiteral("server gone"));
    server.kill();
    EXPECT_TRUE(E2EHarness::waitFor([&] {
        return showsText(harness, QStringLiteral("Audio capture could not restart after 4 attempts. Stop and restart "
                                                 "the session to resume."))
            && showsText(harness, QStringLiteral("Mic device disconnected and default mic not available."));
    }, 60000)) << harness.describeAll().toStdString();
    harness.screenshot(QStringLiteral("faults-audio-server-lost-") + (server.kind() == test::AudioServerKind::pipeWire
                                                                          ? QStringLiteral("pipewire")
                                                                          : QStringLiteral("pulseaudio")));
    EXPECT_TRUE(harness.isRunning());

    // Back again: as the cards say, a new session captures again; the old one was saved.
    E2EHarness::note(QStringLiteral("server back, a new session"));
    ASSERT_TRUE(server.restart()) << server.log().toStdString();
    ASSERT_TRUE(test::setTestDeviceDefaults(server));
    ASSERT_TRUE(harness.pressSessionButton(QStringLiteral("Stop Session"), QStringLiteral("Start New Session")));
    EXPECT_EQ(harness.sessionFolders().size(), 1);
    ASSERT_TRUE(harness.pressSessionButton(QStringLiteral("Start New Session"), QStringLiteral("Stop Session"), 60000));
    EXPECT_TRUE(speakAndWaitForRows(harness, QStringLiteral("kestu_speaker"), QStringLiteral("REMOTE"), 0))
        << harness.describeAll().toStdString();
    EXPECT_TRUE(harness.isRunning());
}

TEST(AudioServerRestartScenario, OnPulseAudio)
{
    ServerKind kind("pulseaudio");
    restartScenario();
}

TEST(AudioServerRestartScenario, OnPipeWire)
{
    ServerKind kind("pipewire");
    restartScenario();
}

} // namespace
} // namespace kestu::e2e
