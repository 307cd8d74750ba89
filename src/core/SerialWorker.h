#pragma once
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

class QThread;

namespace kestu {

// One dedicated background thread that runs blocking jobs one after the other, in the order
// they were handed over. `run` is awaited from a thread with an event loop (normally the UI
// thread): the caller's coroutine suspends while the job runs and resumes on its own thread
// with the job's result, or with the exception the job threw (void jobs included).
//
// The job is handed over when `run` is called, not when its task is awaited; a task that is
// dropped unawaited still has its job run. The job captures values and shared state only, never
// the caller's owner (see LifetimeGuard, which also says how to await the task).
//
// The destructor lets every job already handed over finish before the thread ends; a caller
// still suspended then resumes later without touching the worker.
class SerialWorker {
public:
    explicit SerialWorker(const QString& name);
    ~SerialWorker();

    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    template <typename Job>
    QCoro::Task<std::invoke_result_t<Job&>> run(Job job)
    {
        using Result = std::invoke_result_t<Job&>;
        struct Outcome {
            std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value {};
            std::exception_ptr error;
        };
        auto outcome = std::make_shared<Outcome>();
        auto done = std::make_shared<QPromise<void>>();
        QFuture<void> finished = done->future();
        done->start();
        // Only this shared state is touched after the hand-over, so the caller may resume
        // after the worker is gone.
        post([outcome, done, job = std::move(job)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>)
                    job();
                else
                    outcome->value.emplace(job());
            } catch (...) {
                outcome->error = std::current_exception();
            }
            done->finish();
        });
        co_await finished;
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<Result>)
            co_return std::move(*outcome->value);
    }

private:
    void post(std::function<void()> job);
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;  // guarded by m_mutex
    bool m_stopping = false;                   // guarded by m_mutex
    std::unique_ptr<QThread> m_thread;
};

} // namespace kestu
