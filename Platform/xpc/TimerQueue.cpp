/*
 * Runs delayed blocks one at a time on a single thread. asyncAfter() files a block in a map
 * ordered by due time and wakes the thread, which sleeps until the earliest block is due and calls
 * it with the mutex released. The one instance is made at the first globalQueue() call.
 */
#include "Platform/TimerQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

namespace {

class ThreadTimerQueue final : public TimerQueue {
public:
    ThreadTimerQueue()
    {
        thread_ = std::thread([this] { run(); });
        pthread_setname_np(thread_.native_handle(), "global-default");
    }

    // Blocks still queued are dropped unrun; one already running is waited for.
    ~ThreadTimerQueue() override
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> block) override
    {
        const auto due = std::chrono::steady_clock::now() + delay;
        {
            std::lock_guard lock(mutex_);
            // The counter keeps keys distinct, as a map refuses duplicates: two blocks due at the
            // same instant run in the order they were added.
            blocks_.emplace(Key{due, nextOrder_++}, std::move(block));
        }
        wake_.notify_one();
    }

private:
    using Key = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;

    void run()
    {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (blocks_.empty()) {
                wake_.wait(lock);
                continue;
            }
            const auto first = blocks_.begin();
            if (first->first.first > std::chrono::steady_clock::now()) {
                // An earlier block added meanwhile ends this wait, and the loop looks up the first
                // entry afresh.
                wake_.wait_until(lock, first->first.first);
                continue;
            }
            std::function<void()> block = std::move(first->second);
            blocks_.erase(first);
            // Unlocked, so that the block can call asyncAfter() itself.
            lock.unlock();
            block();
            block = nullptr;  // released outside the lock
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<Key, std::function<void()>> blocks_;
    std::uint64_t nextOrder_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

TimerQueue& globalQueue()
{
    static ThreadTimerQueue queue;
    return queue;
}

}  // namespace platform
