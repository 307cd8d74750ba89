/*
 * Carries process signals from a signal handler to the event loop through a process-wide pipe. The
 * constructor opens the pipe, attaches a notifier to its read end and only then installs the
 * handler, which writes one byte per signal. Once the pipe is readable, readPipe drains it and
 * emits received for each byte.
 */
#include "platform/UnixSignalWatcher.h"

#include "core/LogCategories.h"

#include <QSocketNotifier>
#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kestu {

namespace {

int g_pipe[2] = {-1, -1};

extern "C" void writeSignalToPipe(int signalNumber)
{
    // write may change errno while the interrupted code is about to read it, so the old value is
    // put back.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

UnixSignalWatcher::UnixSignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent)
{
    // Non-blocking matters at both ends: a full pipe makes the handler's write fail instead of
    // hanging, and an empty one ends the loop in readPipe.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcDesktop, "cannot watch process signals: %s", strerror(errno));
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignalWatcher::readPipe);
    for (const int signalNumber : signalNumbers) {
        struct sigaction action {};
        action.sa_handler = writeSignalToPipe;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

UnixSignalWatcher::~UnixSignalWatcher()
{
    // The handlers stay installed and keep writing into the pipe, which stays open: a signal
    // arriving during shutdown is then simply not read.
    delete m_notifier;
}

void UnixSignalWatcher::readPipe()
{
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1)
        Q_EMIT received(int(byte));
}

} // namespace kestu
