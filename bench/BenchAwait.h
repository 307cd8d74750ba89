#pragma once
// Runs a QCoro task to its end from a benchmark's plain code, turning the event loop meanwhile;
// a task that throws hands its exception on.
#include <QCoreApplication>
#include <QCoroTask>

#include <exception>
#include <optional>

namespace kestu::bench {

template<typename T>
T await(QCoro::Task<T>&& task)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto run = [](QCoro::Task<T> t, std::optional<T>* v, std::exception_ptr* e, bool* d) -> QCoro::Task<void> {
        try {
            v->emplace(co_await std::move(t));
        } catch (...) {
            *e = std::current_exception();
        }
        *d = true;
    };
    run(std::move(task), &value, &error, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

} // namespace kestu::bench
