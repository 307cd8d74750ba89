#pragma once
// Helpers for tests that use the audio server: a private server a test can kill or reconfigure
// freely, speech clips made at test time, playback, and level measures.
#include "support/ChildProcess.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <exception>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kestu::test {

// Runs the task to its end in a nested event loop and returns what it threw, if anything.
std::exception_ptr waitForTask(QCoro::Task<void> task);

// Which audio server the tests run against: KESTU_AUDIO_SERVER as scripts/test sets it,
// PulseAudio unless it names PipeWire.
enum class AudioServerKind { pulseAudio, pipeWire };
AudioServerKind audioServerKind();

// The module, with its arguments, that adds a silent input (not a monitor) with that name and,
// when given, description, on the tests' kind of server: PulseAudio's null source; PipeWire's
// service has none, so there a null sink turned into a virtual source.
QString silentSourceModule(const QString& name, const QString& description = {});

// An audio server of the test's own, of the kind audioServerKind() names (PulseAudio, or PipeWire
// with its PulseAudio service; run by scripts/audio-server, a ChildProcess), with the given extra
// modules, e.g. "module-null-sink sink_name=spk". While it lives, PULSE_SERVER of this process
// names it. It ends with the test process, also when that is killed or crashes; made on the main
// thread (see ChildProcess.h).
// A PipeWire server always has an output: a dummy one while no other exists. Its session manager
// names new devices the defaults only a moment after they appear (the dummy output is gone by
// then): a test that records or lists a default sets it first with setDefaultSink/Source.
class PrivatePulseServer {
public:
    explicit PrivatePulseServer(const QStringList& modules = {});
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    AudioServerKind kind() const { return m_kind; }
    bool isRunning() const;
    QString address() const { return QStringLiteral("unix:") + folder() + QStringLiteral("/pulse/native"); }
    QString log() const;

    // Runs pactl against this server; returns its trimmed output, or nothing when it failed.
    std::optional<QString> pactl(const QStringList& arguments) const;
    // The server's indexes of the streams that record from the source of that name.
    std::vector<std::uint32_t> recordingsOf(const QString& source) const;
    // Loads a module; returns its index, or -1.
    int loadModule(const QStringList& arguments) const;
    // Loads silentSourceModule(name, description); returns the module's index, or -1.
    int addSource(const QString& name, const QString& description = {}) const;

    // Makes that output or input the default; true once the server reports it so (PipeWire's
    // session manager applies the choice shortly after the command returns).
    bool setDefaultSink(const QString& name) const;
    bool setDefaultSource(const QString& name) const;

    // Ends the server at once (SIGKILL), as a crash would.
    void kill();
    // Starts it again with the same modules on the same socket (after kill(), or killing it
    // first), as a user restarting the audio server; true when it runs.
    bool restart();
    // Freezes the server (SIGSTOP), as a hung one would be, until resume() (SIGCONT).
    void suspend();
    void resume();

private:
    QString folder() const { return m_dir.path() + QStringLiteral("/server"); }
    bool start();
    int loadModuleLine(const QString& module) const;
    bool setDefault(const QString& kind, const QString& name) const;
    std::vector<qint64> pids() const;
    // Out of the stuttering world's hands (Stutter.h), resumed, before the servers are ended.
    void forgetServers() const;
    void waitUntilGone() const;

    AudioServerKind m_kind;
    QTemporaryDir m_dir;
    ChildProcess m_script;
    QStringList m_modules;
    QByteArray m_previousServer;
    bool m_hadPreviousServer = false;
    bool m_started = false;
};

// The test audio devices, as modules for PrivatePulseServer:
//   kestu_speaker   null sink, 48 kHz stereo (system audio is its monitor)
//   kestu_mic_feed  null sink, 48 kHz mono, feeds the virtual microphone
//   kestu_test_mic  remap source over kestu_mic_feed.monitor, described as "Kestu Test Microphone"
// and the call that makes kestu_speaker and kestu_test_mic the server's defaults.
QStringList testDeviceModules();
bool setTestDeviceDefaults(const PrivatePulseServer& server);

// A 16-bit PCM WAV file read as float samples (first channel).
struct Clip {
    std::vector<float> samples;
    int sampleRate = 0;
    double seconds() const { return sampleRate ? double(samples.size()) / sampleRate : 0.0; }
};

// Speaks the text into a WAV file in `folder` with espeak-ng; returns its path, or "" on failure.
QString makeSpeech(const QString& folder, const QString& text);
Clip readWav(const QString& path);

// Plays the file into a sink with paplay, keeping the event loop running; true when it played.
bool play(const QString& sink, const QString& path);

// The part of a recording louder than `threshold` (RMS of 20 ms frames): from the first to the
// last such frame, with the RMS of all samples in between.
struct ActiveSpan {
    double seconds = 0.0;
    float rms = 0.0f;
};
ActiveSpan activeSpan(std::span<const float> samples, int sampleRate, float threshold);
float maxFrameLevel(std::span<const float> samples, int sampleRate);

double decibels(float ratio);

} // namespace kestu::test
