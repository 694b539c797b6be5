/*
 * Starts real threads through EngineThreads and checks how they are counted, joined, stopped and
 * scheduled. Each case has its own EngineThreads object, so its counts start at zero. The thread
 * bodies report through atomics, a mutex or plain variables that are read only after a wait for
 * the threads to end. What they refer to must outlive them, so most of it is declared before the
 * EngineThreads object.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "engines/EngineThreads.h"
#include "ThreadScheduling.h"

using namespace std::chrono_literals;

TEST(EngineThreads, ThreadsThatEndAreJoinedAndCountedOut)
{
    std::atomic<bool> release{false};
    std::mutex mutex;
    std::set<std::thread::id> ids;
    {
        EngineThreads threads;
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(threads.start("test-worker", platform::ThreadClass::userInitiated, [&] {
                {
                    std::lock_guard lock(mutex);
                    ids.insert(std::this_thread::get_id());
                }
                while (!release) {
                    std::this_thread::yield();
                }
            }));
        }
        // The count already holds five although some bodies may not have begun, so a thread counts
        // from its start call.
        EXPECT_EQ(threads.runningCount(), 5u);
        // All five are held by the release flag, so this wait has to run into its 20 ms limit.
        EXPECT_FALSE(threads.waitUntilRunningAtMost(4, 20ms));
        EXPECT_EQ(threads.lastEndTime(), std::chrono::steady_clock::time_point());
        // Taken before the flag is set, so no thread can have ended earlier than this.
        const auto released = std::chrono::steady_clock::now();
        release = true;
        EXPECT_TRUE(threads.waitUntilRunningAtMost(0, 10s));
        EXPECT_EQ(threads.runningCount(), 0u);
        EXPECT_GE(threads.lastEndTime(), released);
        EXPECT_LE(threads.lastEndTime(), std::chrono::steady_clock::now());
        // Threads that ended keep starting new ones possible.
        std::atomic<bool> ran{false};
        ASSERT_TRUE(threads.start("test-worker", platform::ThreadClass::userInitiated, [&] { ran = true; }));
        EXPECT_TRUE(threads.waitUntilRunningAtMost(0, 10s));
        EXPECT_TRUE(ran);
    }  // the destructor joins what is left
    // Five different ids are certain only because all five threads were alive together; the id of
    // an ended thread may be used again.
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

TEST(EngineThreads, ShutdownStopsEveryRunningThreadAndRefusesNewOnes)
{
    EngineThreads threads;
    std::atomic<int> running{0};
    std::atomic<int> stopsCalled{0};
    // Shared by the bodies and the stop functions, each holding its own reference, so neither
    // depends on how long the other lives.
    auto flag = std::make_shared<std::atomic<bool>>(true);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(threads.start(
            "test-spinner", platform::ThreadClass::userInitiated,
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
    ASSERT_TRUE(threads.start(
        "test-short", platform::ThreadClass::userInitiated, [] {}, [&stopsCalled] { stopsCalled += 100; }));
    // Waits until the short thread has ended and only the four spinners are left. Were its stop
    // function still called, the count below would be 104 and not 4.
    ASSERT_TRUE(threads.waitUntilRunningAtMost(4, 10s));

    threads.shutdown();
    EXPECT_EQ(threads.runningCount(), 0u);
    EXPECT_EQ(running.load(), 0);
    EXPECT_EQ(stopsCalled.load(), 4);

    // A plain bool is enough, as the refused body never runs on any thread.
    bool ran = false;
    EXPECT_FALSE(threads.start("test-late", platform::ThreadClass::userInitiated, [&ran] { ran = true; }));
    threads.shutdown();  // again: nothing left to do
    EXPECT_FALSE(ran);
}

TEST(EngineThreads, EachThreadRunsInItsClassAndItsStarterKeepsItsOwn)
{
    // Load threads compete like normal work: normal weight, the
    // user-initiated workers in the batch class; background work lower.
    struct Case {
        platform::ThreadClass threadClass;
        int policy;
        int nice;
    };
    const ThreadScheduling starter = currentThreadScheduling();
    ASSERT_EQ(starter.policy, SCHED_OTHER);
    // The expected nice value is relative to the starter's and capped at 19, the weakest: 0 gives
    // 10, but 12 gives 19 and not 22.
    for (const Case& test : {Case{platform::ThreadClass::userInteractive, SCHED_OTHER, starter.nice},
                             Case{platform::ThreadClass::userInitiated, SCHED_BATCH, starter.nice},
                             Case{platform::ThreadClass::utility, SCHED_BATCH, std::min(starter.nice + 10, 19)}}) {
        ThreadScheduling seen;
        EngineThreads threads;
        ASSERT_TRUE(threads.start("test-worker", test.threadClass, [&] { seen = currentThreadScheduling(); }));
        ASSERT_TRUE(threads.waitUntilRunningAtMost(0, 10s));
        EXPECT_EQ(seen.name, "test-worker");
        EXPECT_EQ(seen.policy, test.policy) << static_cast<int>(test.threadClass);
        EXPECT_EQ(seen.nice, test.nice) << static_cast<int>(test.threadClass);
    }
    const ThreadScheduling after = currentThreadScheduling();
    EXPECT_EQ(after.policy, starter.policy);
    EXPECT_EQ(after.nice, starter.nice);
}
