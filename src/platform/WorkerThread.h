#pragma once
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestu {

// One dedicated background thread that runs blocking jobs one after the other, in the order
// they were handed over. `run` is awaited from a thread with an event loop (normally the UI
// thread): the caller's coroutine suspends while the job runs and resumes on its own thread
// with the job's result, or with the exception the job threw.
//
// The destructor waits for the jobs already handed over.
class WorkerThread {
public:
    explicit WorkerThread(QString name);
    ~WorkerThread();

    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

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
        // Only the shared state is touched after the hand-over, so the caller may resume
        // after this object is gone.
        m_pool.start([outcome, done, job = std::move(job)]() mutable {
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
    QThreadPool m_pool;
};

} // namespace kestu
