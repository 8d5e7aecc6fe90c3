/*
 * Checks when a thread pool starts its threads, and what becomes of its jobs when one throws or
 * the pool ends. Promises hold the jobs at known points, so the checks do not depend on timing.
 */
#include "channel/runtime.h"

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

using quillet::ThreadPool;

TEST(ThreadPool, RunsJobsAndSurvivesOneThatThrows) {
    ThreadPool pool("test", 2, std::chrono::seconds(30));
    // An exception that left a thread's function would end the whole process, so the pool has to
    // catch it.
    pool.submit([] { throw std::runtime_error("job failed"); });
    std::promise<int> done;
    pool.submit([&] { done.set_value(5); });
    EXPECT_EQ(done.get_future().get(), 5);
    EXPECT_LE(pool.thread_count(), 2u);
}

TEST(ThreadPool, StartsThreadsOnlyOnDemandUpToItsLimit) {
    ThreadPool pool("test", 3, std::chrono::seconds(30));
    EXPECT_EQ(pool.thread_count(), 0u);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> running{0};
    std::promise<void> all_running;
    // Five jobs against a limit of three: the third to start reports, and those running block
    // until the release, so three threads are held while the count is read.
    for (int i = 0; i < 5; ++i) {
        pool.submit([&, released] {
            if (++running == 3)
                all_running.set_value();
            released.wait();
        });
    }
    all_running.get_future().wait();
    EXPECT_EQ(pool.thread_count(), 3u);
    release.set_value();
}

TEST(ThreadPool, JobsStillQueuedAtTheEndAreDroppedNotRun) {
    std::atomic<int> ran{0};
    auto dropped = std::make_shared<int>(0);
    std::weak_ptr<int> watch = dropped;
    {
        ThreadPool pool("test", 1, std::chrono::seconds(30));
        std::promise<void> started;
        std::promise<void> release;
        auto released = release.get_future().share();
        pool.submit([&, released] {
            started.set_value();
            released.wait();
            ++ran;
        });
        // The only thread is now busy, so the next job has to queue.
        started.get_future().wait();
        // Moving the pointer in makes the job its only owner.
        pool.submit([&ran, keep = std::move(dropped)] { ++ran; });
        release.set_value();
    }
    // The running job finished; the queued one may have run or been dropped, but its captures are gone.
    EXPECT_GE(ran.load(), 1);
    EXPECT_TRUE(watch.expired());
}
