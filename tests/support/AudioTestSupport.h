#pragma once
// Helpers for tests that use the audio server: a private PulseAudio server a test can kill or
// reconfigure freely, speech clips made at test time, playback, and level measures.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kestu::test {

// Runs the task to its end in a nested event loop and returns what it threw, if anything.
std::exception_ptr waitForTask(QCoro::Task<void> task);

// A PulseAudio server of the test's own, started like the shared test server (no default script,
// anonymous access on a unix socket in a temporary folder) with the given extra modules, e.g.
// "module-null-sink sink_name=spk". While it lives, PULSE_SERVER of this process names it.
class PrivatePulseServer {
public:
    explicit PrivatePulseServer(const QStringList& modules = {});
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    bool isRunning() const;
    QString address() const { return QStringLiteral("unix:") + m_dir.path() + QStringLiteral("/native"); }
    QString log() const;

    // Runs pactl against this server; returns its trimmed output, or nothing when it failed.
    std::optional<QString> pactl(const QStringList& arguments) const;
    // Loads a module; returns its index, or -1.
    int loadModule(const QStringList& arguments) const;

    // Ends the server at once (SIGKILL), as a crash would.
    void kill();
    // Freezes the server (SIGSTOP), as a hung one would be, until resume() (SIGCONT).
    void suspend();
    void resume();

private:
    qint64 pid() const;
    void waitUntilGone(qint64 pid) const;

    QTemporaryDir m_dir;
    QByteArray m_previousServer;
    bool m_hadPreviousServer = false;
    bool m_started = false;
};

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
