#pragma once
#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <vector>

class QTimer;

namespace kestu {

// The cancel switch of one long-running coroutine on the UI thread (a loop that waits between
// its turns). The owner keeps a shared pointer to cancel it; the coroutine keeps another and
// looks at `isCancelled()` between its steps. Cancelling ends a wait in progress at once; work
// the coroutine is awaiting elsewhere is not interrupted. Used on one thread only.
class LoopCancellation {
public:
    LoopCancellation() = default;
    LoopCancellation(const LoopCancellation&) = delete;
    LoopCancellation& operator=(const LoopCancellation&) = delete;

    void cancel();
    bool isCancelled() const { return m_cancelled; }

    // Waits `duration` on the monotonic clock, or until cancel(); returns at once when already
    // cancelled. Hold the object in a shared pointer while awaiting.
    QCoro::Task<void> wait(std::chrono::milliseconds duration);

private:
    bool m_cancelled = false;
    std::vector<QTimer*> m_waits;  // timers of the waits in progress
};

} // namespace kestu
