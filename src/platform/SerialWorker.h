#pragma once
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace kestu {

// One background thread that runs jobs one at a time, in the order they were handed in.
// `run()` returns a QFuture that a QCoro task can `co_await`; an exception thrown by the job is
// rethrown to the awaiting task. Destroying the worker lets every queued job finish first.
class SerialWorker {
public:
    explicit SerialWorker(const QString& name);
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    template<typename Job>
    auto run(Job job) -> QFuture<std::invoke_result_t<Job&>>
    {
        using Result = std::invoke_result_t<Job&>;
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        post([promise, job = std::move(job)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>)
                    job();
                else
                    promise->addResult(job());
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

private:
    void post(std::function<void()> job);

    QThread m_thread;
    QObject* m_context; // lives in m_thread; deleted there when the thread ends
};

} // namespace kestu
