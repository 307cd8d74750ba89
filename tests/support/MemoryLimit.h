#pragma once
// Caps the address space of the test program for a while, so that a reader that regressed into
// reading an endless device runs into std::bad_alloc after `headroomBytes` more instead of taking
// the machine's memory with it.
#include "support/ResourceLimit.h"

#include <cstdio>
#include <unistd.h>

namespace kestu::test {

class MemoryLimit : public ResourceLimit {
public:
    explicit MemoryLimit(rlim_t headroomBytes)
        : ResourceLimit(RLIMIT_AS)
    {
        unsigned long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%lu", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        if (pages != 0)
            lowerTo(rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + headroomBytes);
    }
};

} // namespace kestu::test
