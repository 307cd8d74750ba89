#pragma once
// Runs a QCoro task to completion from a test, with a deadline. QCoro::waitFor (0.8) never returns
// when the task throws; runTask hands the exception back to the test instead.
#include "support/TestSupport.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace kestu::test {

namespace detail {

template <class T>
struct TaskOutcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
};

template <class T>
QCoro::Task<> collect(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

} // namespace detail

// Returns the task's result or rethrows its exception; throws std::runtime_error when it has not
// finished within `ms` milliseconds.
template <class T>
T runTask(QCoro::Task<T> task, int ms = 20000)
{
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    auto collector = detail::collect<T>(std::move(task), outcome);
    if (!waitUntil([&] { return outcome->done; }, ms))
        throw std::runtime_error("the task did not finish in time");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

} // namespace kestu::test
