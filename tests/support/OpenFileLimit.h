#pragma once
// Makes opening files fail for a while, also for root (who ignores folder permissions): while an
// OpenFileLimit lives, this process may hold no more file descriptors than it does now, so every
// open() fails with EMFILE. Keep it to a few calls on the test's own thread: other threads of
// the process cannot open files meanwhile either.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kestu::test {

class OpenFileLimit {
public:
    OpenFileLimit()
    {
        getrlimit(RLIMIT_NOFILE, &m_previous);
        // New descriptors take the lowest free number; a limit at that number leaves none free.
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowestFree < 0)
            return;
        ::close(lowestFree);
        rlimit limited = m_previous;
        limited.rlim_cur = rlim_t(lowestFree);
        m_active = setrlimit(RLIMIT_NOFILE, &limited) == 0;
    }
    ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &m_previous); }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;

    // False when the limit could not be set.
    bool active() const { return m_active; }

private:
    rlimit m_previous {};
    bool m_active = false;
};

} // namespace kestu::test
