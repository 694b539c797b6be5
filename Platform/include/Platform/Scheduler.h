#pragma once

// Timers on the thread that owns the scheduler (the GUI thread in the
// application). Every method but post() is called on that thread, and every
// action runs there, on a later turn of its event loop: never inside
// schedule(), cancel() or post().

#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {

class Scheduler {
public:
    using TimerId = std::uint64_t;
    using Duration = std::chrono::nanoseconds;

    virtual ~Scheduler() = default;

    // Monotonic time as this scheduler counts it.
    virtual std::chrono::steady_clock::time_point now() const = 0;
    // Runs the action once, no sooner than the delay from now. A delay of zero
    // runs it on the next turn. Returns an id that cancel() takes.
    virtual TimerId schedule(Duration delay, std::function<void()> action) = 0;
    // Drops an action that has not run yet; unknown or spent ids are ignored.
    virtual void cancel(TimerId id) = 0;
    // Runs the action on the scheduler's thread on a later turn, in the order
    // posted. The one method that may be called from any thread; the
    // scheduler must outlive the call.
    virtual void post(std::function<void()> action) = 0;
};

// A timer that fires every interval until stopped; built on a scheduler.
class RepeatingTimer {
public:
    RepeatingTimer(Scheduler& scheduler, Scheduler::Duration interval, std::function<void()> action);
    ~RepeatingTimer();

    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    void start();
    void stop();
    bool isActive() const { return active_; }

private:
    void arm();

    Scheduler& scheduler_;
    Scheduler::Duration interval_;
    std::function<void()> action_;
    Scheduler::TimerId timer_ = 0;
    bool active_ = false;
};

}  // namespace platform
