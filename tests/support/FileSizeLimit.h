#pragma once
// Makes file writes fail for a while, also for root (who ignores folder permissions): while a
// FileSizeLimit lives, no file of this process may grow beyond `bytes`, so larger writes fail
// with EFBIG instead of raising SIGXFSZ.
#include "support/ResourceLimit.h"

#include <csignal>

namespace kestu::test {

class FileSizeLimit : public ResourceLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
        : ResourceLimit(RLIMIT_FSIZE)
        , m_previousHandler(std::signal(SIGXFSZ, SIG_IGN))
    {
        lowerTo(bytes);
    }
    ~FileSizeLimit() { std::signal(SIGXFSZ, m_previousHandler); }

private:
    void (*m_previousHandler)(int) = nullptr;
};

} // namespace kestu::test
