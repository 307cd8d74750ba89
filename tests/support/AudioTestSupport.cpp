/*
 * Runs a private audio server for a test, makes and plays speech clips, and measures how loud
 * recordings are. PrivatePulseServer points PULSE_SERVER at a socket in its own temporary folder,
 * lets a script start the server there and then loads the modules through pactl. The script leaves
 * the server's process ids in a file in that folder, and the running check, killing and freezing
 * all work from that file. The former PULSE_SERVER is put back on destruction. Levels are taken
 * over 20 ms frames, which the span and peak measures share.
 */
#include "support/AudioTestSupport.h"

#include "support/Stutter.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>

namespace kestu::test {

namespace {

// Far beyond what a start takes on a busy machine; the script gives up on a server after 10 s.
constexpr int startTimeoutMs = 60000;
// The script stops the server within 5 s (TERM, then KILL); the kernel ends what is left then.
constexpr int stopTimeoutMs = 10000;

// Stores the exception instead of letting it pass through the event loop. `error` is a reference
// held across the suspension, so it must outlive the coroutine; waitForTask() ensures this by
// waiting for the end.
QCoro::Task<void> catching(QCoro::Task<void> task, std::exception_ptr& error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}

// Signal 0 delivers nothing and just tests whether the process can be signalled.
bool isGone(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0)
        return true;
    // A zombie has ended: the script reaps it a moment later.
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    // The process may end between the two checks, and its entry in /proc goes with it.
    if (!status.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = status.readAll();
    // The line reads "pid (name) state ...", and the name may itself contain spaces or brackets,
    // so the last bracket is the one that counts. In "812 (pulseaudio) Z 1" it is at index 15 and
    // the state at 17.
    const int close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line.at(close + 2) == 'Z';
}

// Gives the RMS of each whole 20 ms frame and drops an incomplete one at the end. At 48000 Hz a
// frame is 960 samples, so 2000 samples give two levels and the last 80 are ignored. A rate below
// 50 makes the frame 0 and the result empty.
std::vector<float> frameLevels(std::span<const float> samples, int sampleRate)
{
    const std::size_t frame = std::size_t(sampleRate) / 50;  // 20 ms
    std::vector<float> levels;
    for (std::size_t start = 0; frame > 0 && start + frame <= samples.size(); start += frame) {
        double sum = 0;
        for (std::size_t i = start; i < start + frame; ++i)
            sum += double(samples[i]) * samples[i];
        levels.push_back(float(std::sqrt(sum / frame)));
    }
    return levels;
}

} // namespace

std::exception_ptr waitForTask(QCoro::Task<void> task)
{
    std::exception_ptr error;
    QCoro::waitFor(catching(std::move(task), error));
    return error;
}

AudioServerKind audioServerKind()
{
    // Any value other than exactly "pipewire", or none at all, selects PulseAudio.
    return qgetenv("KESTU_AUDIO_SERVER") == "pipewire" ? AudioServerKind::pipeWire : AudioServerKind::pulseAudio;
}

PrivatePulseServer::PrivatePulseServer(const QStringList& modules)
    : m_kind(audioServerKind())
    , m_dir(QDir::tempPath() + QStringLiteral("/kestu-pulse-XXXXXX"))
    , m_modules(modules)
{
    // Kept apart from the value, because qgetenv() returns an empty array both for an unset
    // variable and for an empty one.
    m_hadPreviousServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    m_previousServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", address().toUtf8());
    // A failed start does not throw; isRunning() reports it.
    m_started = start();
}

// The order matters: the script must report "ready" before the process ids are read and before
// pactl can load modules. If a module fails, this returns false while the script is left running,
// and restart() or the destructor stops it.
bool PrivatePulseServer::start()
{
    const QByteArray kind = m_kind == AudioServerKind::pipeWire ? "pipewire" : "pulseaudio";
    // The script's errors (why the server did not start) go to the test's output.
    if (!m_script.start({KESTU_SCRIPTS_DIR "/audio-server", QFile::encodeName(folder())},
                        {"KESTU_AUDIO_SERVER=" + kind}, /*readyFd=*/true, /*showErrors=*/true))
        return false;
    // The line comes once clients can play; nothing comes when the script ends first.
    if (m_script.readLine(startTimeoutMs) != "ready") {
        m_script.stop(stopTimeoutMs);
        return false;
    }
    for (const qint64 pid : pids())
        stutterTarget(pid_t(pid));
    for (const QString& module : m_modules) {
        if (loadModuleLine(module) < 0)
            return false;
    }
    return true;
}

int PrivatePulseServer::loadModuleLine(const QString& module) const
{
    // pactl joins its arguments with spaces again, so the module's arguments go as one.
    const qsizetype space = module.indexOf(QLatin1Char(' '));
    // "module-null-sink sink_name=a rate=48000" becomes the two arguments "module-null-sink" and
    // "sink_name=a rate=48000".
    return loadModule(space < 0 ? QStringList{module} : QStringList{module.left(space), module.mid(space + 1)});
}

bool PrivatePulseServer::restart()
{
    // After an earlier kill() nothing is left to end here, but the script still has to be stopped
    // before its folder is removed.
    if (isRunning())
        kill();
    m_script.stop(stopTimeoutMs);
    // The old process ids and logs go too, so isRunning() cannot judge the new server by them.
    QDir(folder()).removeRecursively();  // the socket comes back at the same path
    m_started = start();
    return isRunning();
}

PrivatePulseServer::~PrivatePulseServer()
{
    // Comes before the stop, while the processes still exist.
    forgetServers();
    m_script.stop(stopTimeoutMs);  // also ends a suspended server
    if (m_hadPreviousServer)
        qputenv("PULSE_SERVER", m_previousServer);
    else
        qunsetenv("PULSE_SERVER");
}

// A line that is not a number parses as 0 and is dropped. This matters because kill() with 0 or a
// negative id signals whole groups of processes.
std::vector<qint64> PrivatePulseServer::pids() const
{
    std::vector<qint64> result;
    const QByteArray lines = readFile(folder() + QStringLiteral("/pids"));
    for (const QByteArray& line : lines.split('\n')) {
        if (const qint64 pid = line.trimmed().toLongLong(); pid > 0)
            result.push_back(pid);
    }
    return result;
}

// One ended process is enough to make this false, as a server may consist of several. The test for
// an empty list is needed because none_of() is true for one.
bool PrivatePulseServer::isRunning() const
{
    const std::vector<qint64> started = pids();
    return m_started && !started.empty()
        && std::none_of(started.begin(), started.end(), [](qint64 pid) { return isGone(pid); });
}

QString PrivatePulseServer::log() const
{
    QString text;
    const QDir logs(folder());
    for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files))
        text += QStringLiteral("--- ") + name + QLatin1Char('\n') + QString::fromUtf8(readFile(logs.filePath(name)));
    return text;
}

void PrivatePulseServer::kill()
{
    // Releases the processes from the stutter control before they get the signal.
    forgetServers();
    for (const qint64 pid : pids())
        ::kill(pid_t(pid), SIGKILL);
    // Waits so that a following isRunning() or restart() does not still see the dying processes.
    waitUntilGone();
}

void PrivatePulseServer::suspend()
{
    for (const qint64 pid : pids()) {
        // Held before it is stopped, and released in resume() after it is continued, so the hold
        // spans the whole freeze.
        stutterHold(pid_t(pid));
        ::kill(pid_t(pid), SIGSTOP);
    }
}

void PrivatePulseServer::resume()
{
    for (const qint64 pid : pids()) {
        ::kill(pid_t(pid), SIGCONT);
        stutterRelease(pid_t(pid));
    }
}

void PrivatePulseServer::forgetServers() const
{
    for (const qint64 pid : pids())
        stutterForget(pid_t(pid));
}

// Blocks the thread without running its event loop, checks every 20 ms and returns after 5 s even
// if something is still alive.
void PrivatePulseServer::waitUntilGone() const
{
    const std::vector<qint64> started = pids();
    QDeadlineTimer deadline(5000);
    while (std::any_of(started.begin(), started.end(), [](qint64 pid) { return !isGone(pid); }) && !deadline.hasExpired())
        QThread::msleep(20);
}

QStringList testDeviceModules()
{
    // The order counts, since start() loads modules in list order and the microphone's master is
    // the monitor of kestu_mic_feed, which must exist by then.
    return {
        QStringLiteral("module-null-sink sink_name=kestu_speaker rate=48000 channels=2 "
                       "sink_properties=device.description=Kestu-Test-Speaker"),
        QStringLiteral("module-null-sink sink_name=kestu_mic_feed rate=48000 channels=1 "
                       "sink_properties=device.description=Kestu-Mic-Feed"),
        QStringLiteral("module-remap-source master=kestu_mic_feed.monitor source_name=kestu_test_mic "
                       "source_properties=\"device.description='Kestu Test Microphone'\""),
    };
}

bool setTestDeviceDefaults(const PrivatePulseServer& server)
{
    return server.setDefaultSink(QStringLiteral("kestu_speaker")) && server.setDefaultSource(QStringLiteral("kestu_test_mic"));
}

std::optional<QString> PrivatePulseServer::pactl(const QStringList& arguments) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Set for the child explicitly, so the command reaches this server whatever PULSE_SERVER says
    // in the process by then.
    environment.insert(QStringLiteral("PULSE_SERVER"), address());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("pactl"), arguments);
    // Failing to start, running over 10 s, crashing and a non-zero exit code all give nothing. A
    // command that succeeds silently gives an empty string instead.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Joins two tab-separated lists, because streams name their source by index. With the source line
// "3, kestu_test_mic" and the stream line "17, 3", the result for kestu_test_mic is 17. If either
// pactl call fails the result is empty, just as when nothing records.
std::vector<std::uint32_t> PrivatePulseServer::recordingsOf(const QString& source) const
{
    const auto streams = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    const auto sources = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
    std::vector<std::uint32_t> found;
    if (!streams || !sources)
        return found;
    QString sourceIndex;
    for (const QString& line : sources->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.section(QLatin1Char('\t'), 1, 1) == source)
            sourceIndex = line.section(QLatin1Char('\t'), 0, 0);
    }
    for (const QString& line : streams->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // An unknown source leaves the index empty, which must not match a stream line lacking
        // that column.
        if (!sourceIndex.isEmpty() && line.section(QLatin1Char('\t'), 1, 1) == sourceIndex)
            found.push_back(line.section(QLatin1Char('\t'), 0, 0).toUInt());
    }
    return found;
}

int PrivatePulseServer::loadModule(const QStringList& arguments) const
{
    const auto output = pactl(QStringList{QStringLiteral("load-module")} + arguments);
    bool ok = false;
    // `ok` stays false when pactl failed or printed something other than a number, so both cases
    // end as -1.
    const int index = output ? output->toInt(&ok) : -1;
    return ok ? index : -1;
}

bool PrivatePulseServer::setDefault(const QString& kind, const QString& name) const
{
    // `kind` is "sink" or "source" and completes the names of both commands. The default is read
    // back until it matches, and that is skipped when setting it failed.
    return pactl({QStringLiteral("set-default-") + kind, name})
        && waitUntil([&] { return pactl({QStringLiteral("get-default-") + kind}) == name; });
}

bool PrivatePulseServer::setDefaultSink(const QString& name) const { return setDefault(QStringLiteral("sink"), name); }

bool PrivatePulseServer::setDefaultSource(const QString& name) const { return setDefault(QStringLiteral("source"), name); }

QString silentSourceModule(const QString& name, const QString& description)
{
    if (audioServerKind() == AudioServerKind::pulseAudio) {
        return QStringLiteral("module-null-source source_name=") + name
            + (description.isEmpty() ? QString() : QStringLiteral(" description=\"%1\"").arg(description));
    }
    QString properties = QStringLiteral("media.class=Audio/Source/Virtual");
    if (!description.isEmpty())
        properties += QStringLiteral(" device.description='%1'").arg(description);
    // The double quotes keep both properties together as one value, and the single quotes inside
    // keep spaces in the description. Filling both places in one arg() call leaves a percent sign
    // in the name or description untouched.
    return QStringLiteral("module-null-sink sink_name=%1 sink_properties=\"%2\"").arg(name, properties);
}

int PrivatePulseServer::addSource(const QString& name, const QString& description) const
{
    return loadModuleLine(silentSourceModule(name, description));
}

QString makeSpeech(const QString& folder, const QString& text)
{
    // The file name is fixed, so a second clip in the same folder replaces the first.
    const QString path = folder + QStringLiteral("/speech.wav");
    QProcess process;
    process.start(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, text});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return path;
}

// Walks the chunks after the 12-byte RIFF header and returns at the first usable 16-bit data
// chunk. Without one, the clip has no samples.
Clip readWav(const QString& path)
{
    Clip clip;
    const QByteArray bytes = readFile(path);
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return clip;
    int channels = 1;
    // Stays 0 until the format chunk is read, so a data chunk that comes before it is skipped.
    int bits = 0;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        qsizetype size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        const char* body = bytes.constData() + at + 8;
        if (id == "fmt " && size >= 16) {
            channels = qFromLittleEndian<quint16>(body + 2);
            clip.sampleRate = int(qFromLittleEndian<quint32>(body + 4));
            bits = qFromLittleEndian<quint16>(body + 14);
        } else if (id == "data" && bits == 16 && channels > 0) {
            // espeak-ng may leave the data size open when it writes a stream; take what is there.
            size = std::min<qsizetype>(size, bytes.size() - (at + 8));
            // A frame holds one 16-bit sample per channel: 400 bytes of stereo are 100 frames.
            // Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5.
            const qsizetype frames = size / (2 * channels);
            for (qsizetype i = 0; i < frames; ++i)
                clip.samples.push_back(qFromLittleEndian<qint16>(body + i * 2 * channels) / 32768.0f);
            return clip;
        }
        // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return clip;
}

bool play(const QString& sink, const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, path});
    if (!process.waitForStarted(5000))
        return false;
    waitUntil([&process] { return process.state() == QProcess::NotRunning; }, 60000);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

ActiveSpan activeSpan(std::span<const float> samples, int sampleRate, float threshold)
{
    const std::vector<float> levels = frameLevels(samples, sampleRate);
    // Starts past the last frame, so it still has that value when no frame is above the threshold,
    // and silence gives a zero span.
    std::size_t first = levels.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (levels[i] > threshold) {
            first = std::min(first, i);
            last = i;
        }
    }
    ActiveSpan span;
    if (first >= levels.size())
        return span;
    const std::size_t frame = std::size_t(sampleRate) / 50;
    // Quiet frames between the first and last loud ones are included. With frames 10 to 59 at
    // 48000 Hz this is 50 * 960 = 48000 samples, or 1 s.
    const std::span<const float> active = samples.subspan(first * frame, (last + 1 - first) * frame);
    span.seconds = double(active.size()) / sampleRate;
    double sum = 0;
    for (const float sample : active)
        sum += double(sample) * sample;
    span.rms = float(std::sqrt(sum / active.size()));
    return span;
}

// Gives 0 when the recording is shorter than one frame.
float maxFrameLevel(std::span<const float> samples, int sampleRate)
{
    float peak = 0.0f;
    for (const float level : frameLevels(samples, sampleRate))
        peak = std::max(peak, level);
    return peak;
}

// The lower bound keeps the logarithm finite: a ratio of 0 gives about -240 dB, and 0.5 gives
// about -6.
double decibels(float ratio) { return 20.0 * std::log10(std::max(ratio, 1e-12f)); }

} // namespace kestu::test
