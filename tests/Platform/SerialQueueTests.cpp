/*
 * Checks that platform::SerialQueue runs blocks in the order given on a thread of its own, and
 * that its destructor finishes the work already queued.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "Platform/SerialQueue.h"

using platform::SerialQueue;

TEST(SerialQueue, RunsBlocksInOrderOnItsOwnThread)
{
    std::vector<int> order;
    std::thread::id queueThread;
    {
        SerialQueue queue("com.kelvane.test");
        for (int i = 0; i < 100; ++i) {
            queue.async([&order, i] { order.push_back(i); });
        }
        // Queued behind the 100 blocks, sync() returns only once they have run, so order can be
        // read below without a lock.
        queue.sync([&] {
            queueThread = std::this_thread::get_id();
            EXPECT_TRUE(queue.isCurrent());
        });
        EXPECT_FALSE(queue.isCurrent());
        EXPECT_EQ(order.size(), 100u);
    }
    EXPECT_NE(queueThread, std::this_thread::get_id());
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(SerialQueue, DestructionRunsWhatWasHandedOverAndSyncOnItselfDoesNotDeadlock)
{
    std::atomic<int> ran{0};
    {
        SerialQueue queue("com.kelvane.test");
        queue.async([&] {
            queue.sync([&] { ++ran; });  // on its own queue: runs at once
        });
        for (int i = 0; i < 10; ++i) {
            queue.async([&] { ++ran; });
        }
    }
    // The nested sync() adds 1 and the loop adds 10; the queue's destructor has run them all by
    // now.
    EXPECT_EQ(ran.load(), 11);
}
