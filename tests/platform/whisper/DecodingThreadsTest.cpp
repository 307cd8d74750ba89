// Engines that decode at the same time share the processors this process may run on, never
// more threads than processors between them.
#include "platform/whisper/DecodingThreads.h"
#include "platform/whisper/WhisperEngineFactory.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <vector>

using namespace kestu;

namespace {

// Narrows the calling thread's processors to the first `count` of those it may run on, and
// puts the previous set back.
class PinnedToProcessors {
public:
    explicit PinnedToProcessors(int count)
    {
        sched_getaffinity(0, sizeof(m_previous), &m_previous);
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (CPU_ISSET(cpu, &m_previous)) {
                CPU_SET(cpu, &narrowed);
                ++taken;
            }
        }
        m_pinned = sched_setaffinity(0, sizeof(narrowed), &narrowed) == 0;
    }
    ~PinnedToProcessors() { sched_setaffinity(0, sizeof(m_previous), &m_previous); }
    PinnedToProcessors(const PinnedToProcessors&) = delete;
    PinnedToProcessors& operator=(const PinnedToProcessors&) = delete;

    bool pinned() const { return m_pinned; }
    int available() const { return CPU_COUNT(&m_previous); }

private:
    cpu_set_t m_previous;
    bool m_pinned = false;
};

} // namespace

TEST(DecodingThreads, EachEngineGetsAnEqualShareOfTheProcessors)
{
    struct Case {
        int processors;
        int engines;
        int expected;
    };
    const std::vector<Case> cases {
        {8, 2, 4}, {4, 2, 2}, {2, 2, 1}, {16, 2, 8},
        {3, 2, 1},  // an odd processor stays free rather than have the engines fight over it
        {1, 2, 1}, {0, 2, 1},  // never below one thread
        {8, 1, 8}, {1, 1, 1},
        {6, 0, 6},  // no count of engines: one
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodingThreads::perEngine(c.processors, c.engines), c.expected)
            << c.processors << " processors, " << c.engines << " engines";
}

// The processors shared are those the process may run on (as under taskset), not those the
// machine has.
TEST(DecodingThreads, EnginesShareTheProcessorsOfTheAffinityMask)
{
    struct Case {
        int processors;
        int engines;
        int expected;
    };
    for (const Case& c : {Case {1, 1, 1}, Case {1, 2, 1}, Case {2, 1, 2}, Case {2, 2, 1}}) {
        PinnedToProcessors pin(c.processors);
        ASSERT_TRUE(pin.pinned());
        if (pin.available() < c.processors)
            continue;
        EXPECT_EQ(WhisperEngineFactory::Settings::fromEnvironment(c.engines).threadCount, c.expected)
            << c.processors << " processors, " << c.engines << " engines";
    }
}
