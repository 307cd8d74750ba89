#pragma once
// A helper program (an X server, a window manager, a bus, an audio server) started by a test
// process and ended with it: stopped by its pid when the object goes, and TERMed by the kernel
// should the test process die first (a crash, or CTest's kill on a timeout), so none outlives its
// test. The kernel signals the program when the thread that started it ends, not the process:
// start it from the main thread, or from a thread that lives as long as the process.
#include <QByteArray>
#include <QList>

#include <sys/types.h>

namespace kestu::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `arguments` (the program looked up in PATH) with this process's environment, the
    // "NAME=value" entries of `environment` replacing or adding variables, and its output
    // discarded, its standard error too unless `showErrors`. With `readyFd`, the program gets a
    // pipe's writing end as file descriptor 3 and readLine() reads what it writes there (a display
    // number, a bus address).
    bool start(const QList<QByteArray>& arguments, const QList<QByteArray>& environment = {}, bool readyFd = false,
               bool showErrors = false);
    // The first line written to descriptor 3, without its newline; empty when none came within
    // `ms` or the program ended first.
    QByteArray readLine(int ms);
    bool isRunning();
    // TERM, then KILL after `ms`; waits for the end.
    void stop(int ms = 3000);
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_readyFd = -1;
};

} // namespace kestu::test
