/*
 * Holds blocks sorted by due time, then by order of arrival, and runs them as advance() moves the
 * virtual time. One mutex guards the blocks, the counter and the time, so other threads may add
 * blocks while the test's thread advances.
 */
#include "ManualTimerQueue.h"

void ManualTimerQueue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> block)
{
    {
        std::lock_guard lock(mutex_);
        blocks_.emplace(Key{elapsed_ + std::max(delay, std::chrono::nanoseconds(0)), nextOrder_++}, std::move(block));
    }
    added_.notify_all();
}

void ManualTimerQueue::advance(std::chrono::nanoseconds duration)
{
    std::unique_lock lock(mutex_);
    const std::chrono::nanoseconds end = elapsed_ + duration;
    while (!blocks_.empty() && blocks_.begin()->first.first <= end) {
        const auto first = blocks_.begin();
        elapsed_ = std::max(elapsed_, first->first.first);
        std::function<void()> block = std::move(first->second);
        blocks_.erase(first);
        // The mutex is free while the block runs and while its captures are destroyed, so both may
        // call asyncAfter() without deadlock.
        lock.unlock();
        block();
        block = nullptr;
        lock.lock();
    }
    elapsed_ = end;
}

std::chrono::nanoseconds ManualTimerQueue::elapsed() const
{
    std::lock_guard lock(mutex_);
    return elapsed_;
}

std::size_t ManualTimerQueue::pendingCount() const
{
    std::lock_guard lock(mutex_);
    return blocks_.size();
}

bool ManualTimerQueue::waitForPending(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return added_.wait_for(lock, timeout, [&] { return blocks_.size() >= count; });
}
