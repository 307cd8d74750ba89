#pragma once
// Runs a QCoro task to its end from a test, with the event loop turning, and hands back its
// result or rethrows its exception (QCoro::waitFor swallows exceptions and then never returns).
#include "support/TestSupport.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace kestu::test {

namespace detail {

template <typename T>
struct TaskOutcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value {};
    std::exception_ptr error;
    bool done = false;
};

// The outcome lives in shared state, so a task still running after a timed-out wait writes
// nowhere it should not.
template <typename T>
QCoro::Task<void> captureOutcome(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            outcome->value.emplace(co_await task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

} // namespace detail

template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 60000)
{
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    captureOutcome(std::move(task), outcome);
    if (!waitUntil([&] { return outcome->done; }, timeoutMs))
        throw std::runtime_error("the task did not finish in time");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

} // namespace kestu::test
