#pragma once
// Bounds how long a call may take. A reader that blocks on a FIFO, or reads an endless device,
// cannot be stopped from the outside; when the watched call has not returned in time the test
// program ends with a message, so a regression fails its test instead of hanging CI.
//
//   { Watchdog watch("loading the settings"); UserDefaults defaults(path); ... }
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace kestu::test {

class Watchdog {
public:
    explicit Watchdog(std::string what, std::chrono::milliseconds limit = std::chrono::seconds(10))
        : m_thread([this, what = std::move(what), limit] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                std::fprintf(stderr, "Watchdog: %s did not finish within %lld ms\n", what.c_str(),
                             static_cast<long long>(limit.count()));
                std::fflush(stderr);
                std::abort();
            }
        })
    {
    }
    ~Watchdog()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;   // last: starts once the members above exist
};

} // namespace kestu::test
