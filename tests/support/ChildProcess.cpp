/*
 * Forks and execs a helper program and keeps hold of its pid and, on request, the reading end of a
 * pipe. start() sets both, readLine() uses the pipe up, and isRunning() or stop() reaps the
 * program. m_pid is positive only while a child is still to be reaped, which is what start() tests
 * before it launches another.
 */
#include "support/ChildProcess.h"

#include "support/Stutter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace kestu::test {

namespace {

QByteArray nameOf(const QByteArray& entry)
{
    const qsizetype equals = entry.indexOf('=');
    return equals < 0 ? entry : entry.left(equals);
}

} // namespace

ChildProcess::~ChildProcess()
{
    stop();
}

bool ChildProcess::start(const QList<QByteArray>& arguments, const QList<QByteArray>& environment, bool readyFd,
                         bool showErrors)
{
    if (m_pid > 0 || arguments.isEmpty())
        return false;
    // Everything the child needs is built before the fork: between fork and exec only
    // async-signal-safe calls are allowed, and other threads may hold the allocator's lock.
    QList<QByteArray> args = arguments;
    // These pointers lead into the buffers of `args`, which must stay unchanged until the exec;
    // `envp` depends on `env` in the same way.
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QList<QByteArray> env;
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        bool replaced = false;
        // An inherited entry gives way to a change of the same name: with "DISPLAY=:5" passed in,
        // an inherited "DISPLAY=:0" is dropped, so the program does not see both.
        for (const QByteArray& change : environment)
            replaced = replaced || nameOf(change) == nameOf(entry);
        if (!replaced)
            env.append(entry);
    }
    env.append(environment);
    std::vector<char*> envp;
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2] = {-1, -1};
    if (readyFd && ::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        if (readyFd) {
            ::close(fds[0]);
            ::close(fds[1]);
        }
        return false;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)   // the test process ended before the line above
            ::_exit(127);
        unpinChild();
        ::setpgid(0, 0);   // a terminal's Ctrl+C reaches the test process alone, which ends it
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        if (!showErrors)
            ::dup2(null, 2);
        if (readyFd)
            ::dup2(fds[1], 3);   // dup2 clears close-on-exec on the copy
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    m_pid = pid;
    // The parent gives up its writing end; while it held one, readLine() could not see end of file
    // when the program ends.
    if (readyFd) {
        ::close(fds[1]);
        m_readyFd = fds[0];
    }
    // True says that the fork worked; a program that cannot be executed shows up later, as a child
    // that exits with 127.
    return true;
}

QByteArray ChildProcess::readLine(int ms)
{
    QByteArray line;
    if (m_readyFd < 0)
        return line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!line.endsWith('\n') && std::chrono::steady_clock::now() < deadline) {
        pollfd p {m_readyFd, POLLIN, 0};
        // Waits in slices of 50 ms, so the deadline is overrun by about one slice at most.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(m_readyFd, buffer, sizeof buffer);
        if (n <= 0)
            break;   // the program closed it or ended
        line.append(buffer, n);
    }
    ::close(m_readyFd);
    // One call per start: the next finds no descriptor and returns empty at once.
    m_readyFd = -1;
    return line.endsWith('\n') ? line.left(line.indexOf('\n')) : QByteArray();
}

bool ChildProcess::isRunning()
{
    if (m_pid <= 0)
        return false;
    if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        // The child is reaped and its pid may be reused; forgetting it keeps stop() from
        // signalling a stranger.
        m_pid = -1;
        return false;
    }
    return true;
}

void ChildProcess::stop(int ms)
{
    if (m_readyFd >= 0) {
        ::close(m_readyFd);
        m_readyFd = -1;
    }
    if (m_pid <= 0)
        return;
    stutterForget(m_pid);   // a paused program would not end on TERM
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

} // namespace kestu::test
