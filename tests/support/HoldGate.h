#pragma once

// Where the callers of a fake arrive: each arrival is counted, and while the
// test holds the gate, callers wait in it until the test releases it. Safe
// from several threads.

#include <chrono>
#include <condition_variable>
#include <mutex>

class HoldGate {
public:
    void hold()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

    // Counts one arrival, then waits while the gate is held.
    void pass()
    {
        std::unique_lock lock(mutex_);
        ++arrivals_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
    }

    int arrivals() const
    {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    // Waits in real time, at most the limit, for the count of arrivals.
    bool waitForArrivals(int count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return arrivals_ >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int arrivals_ = 0;
    bool held_ = false;
};
