#pragma once
#include <memory>
#include <mutex>

namespace kestu {

// Carries a recording stream's calls (on the stream's own thread) to the capture manager that
// opened it, until the manager cuts it off in its destructor. Once cut() has returned no call
// reaches the manager again, also from a stream it never received: one opened for a start that
// was still being awaited when the manager went away. The stream handlers hold the relay, never
// the manager itself.
template <typename Owner>
class CaptureRelay {
public:
    explicit CaptureRelay(Owner* owner) : m_owner(owner) {}

    // Runs `call` with the owner while it is there; the owner stays until `call` returns.
    template <typename Call>
    void reach(Call&& call)
    {
        std::lock_guard lock(m_mutex);
        if (m_owner)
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
    Owner* m_owner;  // guarded by m_mutex
};

} // namespace kestu
