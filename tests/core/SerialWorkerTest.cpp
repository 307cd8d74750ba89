/*
 * Hands jobs to a SerialWorker from the test's own thread and checks what comes back through
 * awaitTask: the order and thread the jobs ran on, the values or exceptions delivered, and what
 * the destructor leaves finished. Jobs that record anything do so in locals captured by reference,
 * so they must have ended before the test body returns; awaiting the tasks or resetting the worker
 * sees to that.
 */
#include "core/SerialWorker.h"

#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kestu;
using kestu::test::awaitTask;

namespace {

struct JobFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace

TEST(SerialWorkerTest, RunsJobsOneAtATimeInHandOverOrderOnOneOtherThread)
{
    SerialWorker worker(QStringLiteral("test worker"));
    std::mutex mutex;
    std::vector<int> order;
    std::vector<QThread*> threads;
    std::atomic<int> running {0};
    std::atomic<bool> overlapped {false};

    std::vector<QCoro::Task<int>> tasks;
    for (int i = 0; i < 8; ++i) {
        tasks.push_back(worker.run([&, i] {
            // fetch_add returns the count before the addition, so anything but 0 means another job
            // was still inside its body.
            if (running.fetch_add(1) != 0)
                overlapped = true;
            // The first job takes 50 ms against 2 ms for the others, so jobs run in parallel would
            // overtake it and show in both `order` and `overlapped`.
            std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 50 : 2));
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
                threads.push_back(QThread::currentThread());
            }
            running.fetch_sub(1);
            return i * 10;
        }));
    }
    // Awaited last to first: the results still belong to their own jobs.
    for (int i = 7; i >= 0; --i)
        EXPECT_EQ(awaitTask(std::move(tasks[i])), i * 10);

    // Read without the mutex, since all eight tasks have been awaited by now.
    EXPECT_EQ(order, (std::vector<int> {0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(threads.size(), 8u);
    EXPECT_NE(threads.front(), QThread::currentThread());
    for (QThread* thread : threads)
        EXPECT_EQ(thread, threads.front());

    // A result that can only be moved comes through whole.
    auto moving = worker.run([] { return std::make_unique<int>(7); });
    const std::unique_ptr<int> moved = awaitTask(std::move(moving));
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, 7);
}

TEST(SerialWorkerTest, RethrowsWhatTheJobThrewToTheAwaitingCoroutine)
{
    SerialWorker worker(QStringLiteral("test worker"));

    // The stated return type makes this a job with a value although it only throws; deduced, it
    // would be void like the one below.
    auto valueJob = worker.run([]() -> QString { throw JobFailure("value job failed"); });
    try {
        awaitTask(std::move(valueJob));
        FAIL() << "no exception from the value job";
    } catch (const JobFailure& failure) {
        EXPECT_STREQ(failure.what(), "value job failed");
    }

    auto voidJob = worker.run([] { throw JobFailure("void job failed"); });
    try {
        awaitTask(std::move(voidJob));
        FAIL() << "no exception from the void job";
    } catch (const JobFailure& failure) {
        EXPECT_STREQ(failure.what(), "void job failed");
    }

    // The worker goes on after a failed job.
    auto after = worker.run([] { return 3; });
    EXPECT_EQ(awaitTask(std::move(after)), 3);
}

TEST(SerialWorkerTest, DestructorFinishesHandedOverJobsAndCallersResumeAfterwards)
{
    auto worker = std::make_unique<SerialWorker>(QStringLiteral("test worker"));
    std::atomic<int> finished {0};
    std::vector<QCoro::Task<int>> tasks;
    for (int i = 0; i < 5; ++i) {
        tasks.push_back(worker->run([&finished, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++finished;
            return i;
        }));
    }
    // A job whose task is dropped unawaited still runs.
    worker->run([&finished] { ++finished; });

    // The reset has to wait for the five sleeping jobs and the dropped one, 5 + 1 = 6; a
    // destructor that discarded queued jobs would leave a lower count.
    worker.reset();
    EXPECT_EQ(finished.load(), 6);

    // The suspended callers resume through the event loop, with the worker gone.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(awaitTask(std::move(tasks[i])), i);
}
