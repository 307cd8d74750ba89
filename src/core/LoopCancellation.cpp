/*
 * Each wait puts a timer in its own coroutine frame and lists its address in `m_waits` until the
 * timer fires, so `cancel` can cut it short.
 */
#include "core/LoopCancellation.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <algorithm>

namespace kestu {

void LoopCancellation::cancel()
{
    // `start(0)` resumes nothing inside the loop, so `m_waits` stays unchanged while it is
    // iterated.
    m_cancelled = true;
    // Fire every pending wait on the next event-loop turn.
    for (QTimer* timer : m_waits)
        timer->start(0);
}

QCoro::Task<void> LoopCancellation::wait(std::chrono::milliseconds duration)
{
    if (m_cancelled)
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(std::max(duration, std::chrono::milliseconds(0)));
    m_waits.push_back(&timer);
    co_await timer;
    m_waits.erase(std::remove(m_waits.begin(), m_waits.end(), &timer), m_waits.end());
}

} // namespace kestu
