#pragma once
// Caps the address space of the test program for a while, so that a reader that regressed into
// reading an endless device runs into std::bad_alloc after `headroomBytes` more instead of taking
// the machine's memory with it.
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace kestu::test {

class MemoryLimit {
public:
    explicit MemoryLimit(rlim_t headroomBytes)
    {
        getrlimit(RLIMIT_AS, &m_previous);
        unsigned long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%lu", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        if (pages == 0)
            return;
        rlimit limited = m_previous;
        limited.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + headroomBytes;
        if (m_previous.rlim_max != RLIM_INFINITY && limited.rlim_cur > m_previous.rlim_max)
            limited.rlim_cur = m_previous.rlim_max;
        m_active = setrlimit(RLIMIT_AS, &limited) == 0;
    }
    ~MemoryLimit()
    {
        if (m_active)
            setrlimit(RLIMIT_AS, &m_previous);
    }
    MemoryLimit(const MemoryLimit&) = delete;
    MemoryLimit& operator=(const MemoryLimit&) = delete;

    bool active() const { return m_active; }

private:
    rlimit m_previous {};
    bool m_active = false;
};

} // namespace kestu::test
