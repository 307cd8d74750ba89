#include "support/AudioTestSupport.h"

#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QtEndian>

#include <cmath>
#include <csignal>
#include <cstdlib>

namespace kestu::test {

namespace {

QCoro::Task<void> catching(QCoro::Task<void> task, std::exception_ptr& error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}

bool isGone(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0)
        return true;
    // The daemon is reparented and reaped late: a zombie has ended.
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = status.readAll();
    const int close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line.at(close + 2) == 'Z';
}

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

PrivatePulseServer::PrivatePulseServer(const QStringList& modules)
    : m_dir(QDir::tempPath() + QStringLiteral("/kestu-pulse-XXXXXX"))
{
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QStringList arguments{QStringLiteral("-n"), QStringLiteral("--daemonize=yes"), QStringLiteral("--use-pid-file=yes"),
                          QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--fail=yes"),
                          QStringLiteral("--log-target=file:") + m_dir.path() + QStringLiteral("/pulseaudio.log"),
                          QStringLiteral("-L"),
                          QStringLiteral("module-native-protocol-unix socket=%1/native auth-anonymous=1").arg(m_dir.path())};
    for (const QString& module : modules)
        arguments << QStringLiteral("-L") << module;

    QProcess server;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.path() + QStringLiteral("/pulse"));
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.path() + QStringLiteral("/state"));
    environment.insert(QStringLiteral("PULSE_COOKIE"), m_dir.path() + QStringLiteral("/cookie"));
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    environment.remove(QStringLiteral("PULSE_SERVER"));
    // Off the session bus: the shared test server already holds the server's bus name there.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    server.setProcessEnvironment(environment);
    server.start(QStringLiteral("pulseaudio"), arguments);
    // With --daemonize the command returns once the server is ready (or failed).
    m_started = server.waitForFinished(10000) && server.exitStatus() == QProcess::NormalExit && server.exitCode() == 0;

    m_hadPreviousServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    m_previousServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", address().toUtf8());
}

PrivatePulseServer::~PrivatePulseServer()
{
    const qint64 serverPid = pid();
    if (serverPid > 0 && !isGone(serverPid)) {
        ::kill(pid_t(serverPid), SIGTERM);
        ::kill(pid_t(serverPid), SIGCONT);  // a suspended server ends too
        waitUntilGone(serverPid);
        if (!isGone(serverPid))
            ::kill(pid_t(serverPid), SIGKILL);
    }
    if (m_hadPreviousServer)
        qputenv("PULSE_SERVER", m_previousServer);
    else
        qunsetenv("PULSE_SERVER");
}

qint64 PrivatePulseServer::pid() const
{
    return QString::fromLatin1(readFile(m_dir.path() + QStringLiteral("/pulse/pid"))).trimmed().toLongLong();
}

bool PrivatePulseServer::isRunning() const
{
    const qint64 serverPid = pid();
    return m_started && serverPid > 0 && !isGone(serverPid);
}

QString PrivatePulseServer::log() const
{
    return QString::fromUtf8(readFile(m_dir.path() + QStringLiteral("/pulseaudio.log")));
}

void PrivatePulseServer::kill()
{
    const qint64 serverPid = pid();
    if (serverPid > 0) {
        ::kill(pid_t(serverPid), SIGKILL);
        waitUntilGone(serverPid);
    }
}

void PrivatePulseServer::suspend()
{
    if (const qint64 serverPid = pid(); serverPid > 0)
        ::kill(pid_t(serverPid), SIGSTOP);
}

void PrivatePulseServer::resume()
{
    if (const qint64 serverPid = pid(); serverPid > 0)
        ::kill(pid_t(serverPid), SIGCONT);
}

void PrivatePulseServer::waitUntilGone(qint64 serverPid) const
{
    QDeadlineTimer deadline(5000);
    while (!isGone(serverPid) && !deadline.hasExpired())
        QThread::msleep(20);
}

std::optional<QString> PrivatePulseServer::pactl(const QStringList& arguments) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), address());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

int PrivatePulseServer::loadModule(const QStringList& arguments) const
{
    const auto output = pactl(QStringList{QStringLiteral("load-module")} + arguments);
    bool ok = false;
    const int index = output ? output->toInt(&ok) : -1;
    return ok ? index : -1;
}

QString makeSpeech(const QString& folder, const QString& text)
{
    const QString path = folder + QStringLiteral("/speech.wav");
    QProcess process;
    process.start(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, text});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return path;
}

Clip readWav(const QString& path)
{
    Clip clip;
    const QByteArray bytes = readFile(path);
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return clip;
    int channels = 1;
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
            const qsizetype frames = size / (2 * channels);
            for (qsizetype i = 0; i < frames; ++i)
                clip.samples.push_back(qFromLittleEndian<qint16>(body + i * 2 * channels) / 32768.0f);
            return clip;
        }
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
    const std::span<const float> active = samples.subspan(first * frame, (last + 1 - first) * frame);
    span.seconds = double(active.size()) / sampleRate;
    double sum = 0;
    for (const float sample : active)
        sum += double(sample) * sample;
    span.rms = float(std::sqrt(sum / active.size()));
    return span;
}

float maxFrameLevel(std::span<const float> samples, int sampleRate)
{
    float peak = 0.0f;
    for (const float level : frameLevels(samples, sampleRate))
        peak = std::max(peak, level);
    return peak;
}

double decibels(float ratio) { return 20.0 * std::log10(std::max(ratio, 1e-12f)); }

} // namespace kestu::test
