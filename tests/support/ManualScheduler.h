#pragma once

// A scheduler and wall clock that run on virtual time: nothing happens until
// the test advances the time, so a twenty-minute test runs in milliseconds.

#include <chrono>
#include <functional>
#include <map>
#include <utility>

#include "Platform/Clock.h"
#include "Platform/Scheduler.h"

class ManualScheduler final : public platform::Scheduler {
public:
    // The wall clock starts at the given date (default 2026-01-01 00:00:00 UTC).
    explicit ManualScheduler(std::chrono::system_clock::time_point wallStart =
                                 std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)));

    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::time_point(elapsed_); }
    std::chrono::nanoseconds elapsed() const { return elapsed_; }

    // A wall clock that moves with the virtual time.
    const platform::Clock& clock() const { return clock_; }

    TimerId schedule(Duration delay, std::function<void()> action) override;
    void cancel(TimerId id) override;

    // Runs every action that is due now, including those they schedule with
    // no delay, without moving the time. Returns how many ran.
    int runPending();
    // Moves the time forward, running each action at its due time, in due
    // order (ties in the order they were scheduled).
    void advance(Duration duration);
    // Moves to the next due action and runs it; false when none is pending.
    bool runNext();
    std::size_t pendingCount() const { return queue_.size(); }

private:
    class VirtualClock final : public platform::Clock {
    public:
        explicit VirtualClock(const ManualScheduler& owner, std::chrono::system_clock::time_point start)
            : owner_(owner), start_(start) {}
        std::chrono::system_clock::time_point now() const override
        {
            return start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(owner_.elapsed_);
        }

    private:
        const ManualScheduler& owner_;
        std::chrono::system_clock::time_point start_;
    };

    using Key = std::pair<std::chrono::nanoseconds, TimerId>;  // due time, order of scheduling

    void runAt(std::map<Key, std::function<void()>>::iterator entry);

    std::chrono::nanoseconds elapsed_{0};
    VirtualClock clock_;
    TimerId nextId_ = 1;
    std::map<Key, std::function<void()>> queue_;
    std::map<TimerId, Key> keys_;
};
