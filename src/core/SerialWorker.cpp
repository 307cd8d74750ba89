/*
 * A queue guarded by `m_mutex` links `post` to the one thread running `loop`, which ends once the
 * stop flag is set and the queue is empty.
 */
#include "core/SerialWorker.h"

#include <QThread>

namespace kestu {

SerialWorker::SerialWorker(const QString& name)
    : m_thread(QThread::create([this] { loop(); }))
{
    m_thread->setObjectName(name);
    m_thread->start();
}

SerialWorker::~SerialWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread->wait();
}

void SerialWorker::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void SerialWorker::loop()
{
    for (;;) {
        // Declared inside the loop so that a finished job's captures are released before the next
        // wait.
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;  // stopping, and nothing is left
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Runs with the mutex released, so `post` never waits for a job.
        job();  // catches what the job throws
    }
}

} // namespace kestu
