#pragma once
// Runs a QCoro task to its end from a plain test body, turning the event loop meanwhile.
// Unlike QCoro::waitFor, a task that throws hands its exception on to the caller.
#include "support/TestSupport.h"

#include <QCoroTask>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace kestu::test {

// What a task ended with, filled in when it ends.
template<typename T>
struct TaskOutcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template<>
struct TaskOutcome<void> {
    std::exception_ptr error;
    bool done = false;
};

namespace detail {

template<typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

} // namespace detail

// Lets the task run on (with the event loop) and returns where its outcome will show, so that
// several tasks can be in flight at once.
template<typename T>
std::shared_ptr<TaskOutcome<T>> startTask(QCoro::Task<T>&& task)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    detail::collect<T>(std::move(task), outcome);
    return outcome;
}

// Returns the task's result or rethrows its exception; aborts the test program when the task
// does not end within `ms` (its frame would outlive the caller otherwise).
template<typename T>
T awaitTask(QCoro::Task<T>&& task, int ms = 30000)
{
    const auto outcome = startTask(std::move(task));
    if (!waitUntil([&] { return outcome->done; }, ms)) {
        fprintf(stderr, "awaitTask: the task did not finish within %d ms\n", ms);
        std::abort();
    }
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

} // namespace kestu::test
