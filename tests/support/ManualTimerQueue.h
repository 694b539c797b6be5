#pragma once

// A timer queue on virtual time for code that hands blocks to a queue from
// any thread: nothing runs until the test advances the time, and then every
// block that fell due runs on the test's thread, in due order.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "Platform/TimerQueue.h"

class ManualTimerQueue final : public platform::TimerQueue {
public:
    void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> block) override;

    // Moves the time forward, running each block that falls due (including
    // blocks those add) at its due time.
    void advance(std::chrono::nanoseconds duration);
    std::chrono::nanoseconds elapsed() const;
    std::size_t pendingCount() const;
    // Waits in real time, at most the timeout, until at least the count of
    // blocks is pending: for blocks that other threads hand over.
    bool waitForPending(std::size_t count, std::chrono::milliseconds timeout);

private:
    using Key = std::pair<std::chrono::nanoseconds, std::uint64_t>;

    mutable std::mutex mutex_;
    std::condition_variable added_;
    std::chrono::nanoseconds elapsed_{0};
    std::uint64_t nextOrder_ = 0;
    std::map<Key, std::function<void()>> blocks_;
};
