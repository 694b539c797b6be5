/*
 * Runs blocks one at a time, in order of arrival, on one thread. mutex_ guards blocks_ and
 * stopping_, and wake_ signals changes to either.
 */
#include "Platform/SerialQueue.h"

#include <pthread.h>

namespace platform {

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label))
{
    thread_ = std::thread([this] { run(); });
    // Linux allows 15 characters plus the NUL; a longer name would be refused.
    const std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    pthread_setname_np(thread_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void SerialQueue::async(std::function<void()> block)
{
    {
        std::lock_guard lock(mutex_);
        blocks_.push_back(std::move(block));
    }
    wake_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& block)
{
    // Waiting here for its own thread would never end.
    if (isCurrent()) {
        block();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool done = false;
    async([&] {
        block();
        // Notifying under the lock keeps the waiter from returning and destroying these locals too
        // early.
        std::lock_guard lock(doneMutex);
        done = true;
        doneWake.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneWake.wait(lock, [&] { return done; });
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == thread_.get_id();
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> block;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !blocks_.empty(); });
            // Stopping ends the loop only once the queue is empty, so blocks already queued still
            // run.
            if (blocks_.empty()) {
                return;
            }
            block = std::move(blocks_.front());
            blocks_.pop_front();
        }
        // Runs unlocked, so a block may call async.
        block();
    }
}

}  // namespace platform
