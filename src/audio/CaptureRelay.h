#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

namespace kestu {

// Carries a recording stream's calls (on the stream's own thread) to the capture manager that
// opened it, while the stream belongs to the manager's latest start and until the manager cuts
// it off in its destructor. Once cut() has returned no call reaches the manager again, also from
// a stream it never received: one opened for a start that was still being awaited when the
// manager went away. Once a later start, or a stop, has been marked here, no call of an earlier
// start's stream is in progress or reaches the manager again. The stream handlers hold the
// relay, never the manager itself.
template <typename Owner>
class CaptureRelay {
public:
    // Which start of the manager a stream was opened for.
    using Start = std::uint64_t;

    explicit CaptureRelay(Owner* owner) : m_owner(owner) {}

    // A new start begins: the streams of every earlier one are let through no more.
    Start beginStart()
    {
        std::lock_guard lock(m_mutex);
        return ++m_latestStart;
    }

    // The manager stopped: no stream opened so far is let through, including one whose start is
    // still being awaited.
    void endStarts()
    {
        std::lock_guard lock(m_mutex);
        ++m_latestStart;
    }

    // Whether no later start or stop came after `start`.
    bool isLatest(Start start)
    {
        std::lock_guard lock(m_mutex);
        return start == m_latestStart;
    }

    // Runs `call` with the owner while it is there; the owner stays until `call` returns.
    template <typename Call>
    void reach(Call&& call)
    {
        std::lock_guard lock(m_mutex);
        if (m_owner)
            call(*m_owner);
    }

    // The same, for a stream opened for `start`: only while that start is the latest.
    template <typename Call>
    void reach(Start start, Call&& call)
    {
        std::lock_guard lock(m_mutex);
        if (m_owner && start == m_latestStart)
            call(*m_owner);
    }

    // Waits for a call in progress, then lets none through.
    void cut()
    {
        std::lock_guard lock(m_mutex);
        m_owner = nullptr;
    }

private:
    std::mutex m_mutex;
    Owner* m_owner;            // guarded by m_mutex
    Start m_latestStart = 0;   // guarded by m_mutex
};

} // namespace kestu
