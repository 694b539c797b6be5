#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <set>

#include "engines/EngineThreads.h"
#include "Platform/ThreadPriority.h"

using namespace std::chrono_literals;

TEST(EngineThreads, ThreadsThatEndAreJoinedAndCountedOut)
{
    std::atomic<bool> release{false};
    std::mutex mutex;
    std::set<std::thread::id> ids;
    {
        EngineThreads threads;
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(threads.start("test-worker", [&] {
                {
                    std::lock_guard lock(mutex);
                    ids.insert(std::this_thread::get_id());
                }
                while (!release) {
                    std::this_thread::yield();
                }
            }));
        }
        EXPECT_EQ(threads.runningCount(), 5u);
        EXPECT_FALSE(threads.waitUntilRunningAtMost(4, 20ms));
        release = true;
        EXPECT_TRUE(threads.waitUntilRunningAtMost(0, 10s));
        EXPECT_EQ(threads.runningCount(), 0u);
        // Threads that ended keep starting new ones possible.
        std::atomic<bool> ran{false};
        ASSERT_TRUE(threads.start("test-worker", [&] { ran = true; }));
        EXPECT_TRUE(threads.waitUntilRunningAtMost(0, 10s));
        EXPECT_TRUE(ran);
    }  // the destructor joins what is left
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

TEST(EngineThreads, ShutdownStopsEveryRunningThreadAndRefusesNewOnes)
{
    EngineThreads threads;
    std::atomic<int> running{0};
    std::atomic<int> stopsCalled{0};
    auto flag = std::make_shared<std::atomic<bool>>(true);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(threads.start(
            "test-spinner",
            [&running, flag] {
                ++running;
                while (*flag) {
                }
                --running;
            },
            [&stopsCalled, flag] {
                ++stopsCalled;
                *flag = false;
            }));
    }
    // A thread that ended before the shutdown is not asked to stop.
    ASSERT_TRUE(threads.start("test-short", [] {}, [&stopsCalled] { stopsCalled += 100; }));
    ASSERT_TRUE(threads.waitUntilRunningAtMost(4, 10s));

    threads.shutdown();
    EXPECT_EQ(threads.runningCount(), 0u);
    EXPECT_EQ(running.load(), 0);
    EXPECT_EQ(stopsCalled.load(), 4);

    bool ran = false;
    EXPECT_FALSE(threads.start("test-late", [&ran] { ran = true; }));
    threads.shutdown();  // again: nothing left to do
    EXPECT_FALSE(ran);
}

TEST(EngineThreads, EveryThreadRunsInTheLoadClassBelowItsStarter)
{
    const auto ownPriority = [] {
        return std::pair{::sched_getscheduler(0),
                         ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)))};
    };
    const auto starter = ownPriority();
    std::pair<int, int> seen{-1, -1};
    EngineThreads threads;
    ASSERT_TRUE(threads.start("test-worker", [&] { seen = ownPriority(); }));
    ASSERT_TRUE(threads.waitUntilRunningAtMost(0, 10s));
    EXPECT_EQ(seen.first, SCHED_BATCH);
    EXPECT_EQ(seen.second, platform::loadThreadNiceValue);
    EXPECT_EQ(ownPriority(), starter) << "only the new thread is lowered";
}
