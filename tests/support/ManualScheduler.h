#pragma once

// A scheduler and wall clock that run on virtual time: nothing happens until
// the test advances the time, so a twenty-minute test runs in milliseconds.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "Platform/Clock.h"
#include "Platform/Scheduler.h"

class ManualScheduler final : public platform::Scheduler {
public:
    // The wall clock starts at the given date (default 2026-01-01 00:00:00 UTC).
    explicit ManualScheduler(std::chrono::system_clock::time_point wallStart =
                                 std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)));

    std::chrono::steady_clock::time_point now() const override
    {
        return std::chrono::steady_clock::time_point(elapsed_);
    }
    std::chrono::nanoseconds elapsed() const { return elapsed_; }

    // A wall clock that moves with the virtual time.
    const platform::Clock& clock() const { return clock_; }

    TimerId schedule(Duration delay, std::function<void()> action) override;
    void cancel(TimerId id) override;
    // Safe from any thread; the action runs at the next runPending(),
    // advance() or runNext() on the test's thread.
    void post(std::function<void()> action) override;

    // Runs every posted action and every action that is due now, including
    // those they post or schedule with no delay, without moving the time.
    // Returns how many ran.
    int runPending();
    // Waits (in real time, at most the timeout) until an action has been
    // posted from another thread, then runs what is pending. For results that
    // background threads deliver. Returns whether anything was posted in time.
    bool runPostedWithin(std::chrono::milliseconds timeout);
    // Runs what is pending and what other threads post until `done` holds or
    // the timeout (real time) has passed; returns `done`. Unlike a single
    // runPostedWithin(), it cannot miss a result that an earlier run took.
    bool runPostedUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Moves the time forward, running each action at its due time, in due
    // order (ties in the order they were scheduled).
    void advance(Duration duration);
    // Moves to the next due action and runs it; false when none is pending.
    bool runNext();
    // Timers not yet run plus posted actions not yet run.
    std::size_t pendingCount() const;

private:
    class VirtualClock final : public platform::Clock {
    public:
        explicit VirtualClock(const ManualScheduler& owner, std::chrono::system_clock::time_point start)
            : owner_(owner)
            , start_(start)
        {}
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
    bool runOnePosted();

    std::chrono::nanoseconds elapsed_{0};
    VirtualClock clock_;
    TimerId nextId_ = 1;
    std::map<Key, std::function<void()>> queue_;
    std::map<TimerId, Key> keys_;
    mutable std::mutex postedMutex_;
    std::condition_variable postedWake_;
    std::deque<std::function<void()>> posted_;
};
