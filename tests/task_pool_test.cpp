// The task runtime: no task waits for another, idle workers are reused and retire.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "runtime/task_pool.hpp"

using orvix_lib::runtime::TaskPool;

TEST(TaskPool, EveryTaskRunsAtOnceWhateverTheOthersDo) {
    TaskPool pool;
    constexpr int kTasks = 64;
    // Each task waits until all of them have started: this finishes only if none waits for another.
    std::latch all_started(kTasks);
    std::atomic<int> done{0};
    for (int i = 0; i < kTasks; ++i) {
        pool.spawn([&] {
            all_started.arrive_and_wait();
            ++done;
        });
    }
    while (done.load() < kTasks) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(pool.threads_started(), static_cast<size_t>(kTasks));
}

TEST(TaskPool, IdleWorkersAreReusedAndThenRetire) {
    TaskPool pool(std::chrono::milliseconds(200));
    for (int i = 0; i < 100; ++i) {
        std::atomic<bool> ran{false};
        pool.spawn([&] { ran = true; });
        while (!ran.load()) std::this_thread::yield();
        // Wait until the worker is back among the idle ones before the next spawn.
        while (pool.idle_workers() == 0) std::this_thread::yield();
    }
    EXPECT_EQ(pool.threads_started(), 1u);
    while (pool.idle_workers() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(TaskPool, ATaskHandedOverAsItsWorkerRetiresStillRuns) {
    // Workers give up waiting after 1 ms; tasks arrive just before, at and after that moment.
    TaskPool pool(std::chrono::milliseconds(1));
    constexpr int kTasks = 1000;
    std::atomic<int> ran{0};
    for (int i = 0; i < kTasks; ++i) {
        pool.spawn([&] { ++ran; });
        std::this_thread::sleep_for(std::chrono::microseconds(i % 7 * 300));
    }
    while (ran.load() < kTasks) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ran.load(), kTasks);
}

TEST(TaskPool, TasksOutliveThePool) {
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    {
        TaskPool pool;
        pool.spawn([&] {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            finished = true;
        });
    }
    release = true;
    while (!finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
