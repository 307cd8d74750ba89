#pragma once
// Makes opening files fail for a while, also for root (who ignores folder permissions): while an
// OpenFileLimit lives, this process may hold no more file descriptors than it does now, so every
// open() fails with EMFILE. Keep it to a few calls on the test's own thread: other threads of
// the process cannot open files meanwhile either.
#include "support/ResourceLimit.h"

#include <fcntl.h>
#include <unistd.h>

namespace kestu::test {

class OpenFileLimit : public ResourceLimit {
public:
    OpenFileLimit()
        : ResourceLimit(RLIMIT_NOFILE)
    {
        // New descriptors take the lowest free number; a limit at that number leaves none free.
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowestFree < 0)
            return;
        ::close(lowestFree);
        lowerTo(rlim_t(lowestFree));
    }
};

} // namespace kestu::test
