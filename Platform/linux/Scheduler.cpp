/*
 * Makes a repeating timer by booking one scheduler call after another; timer_ holds the pending
 * booking.
 */
#include "Platform/Scheduler.h"

namespace platform {

RepeatingTimer::RepeatingTimer(Scheduler& scheduler, Scheduler::Duration interval, std::function<void()> action)
    : scheduler_(scheduler)
    , interval_(interval)
    , action_(std::move(action))
{}

RepeatingTimer::~RepeatingTimer()
{
    // The booked callback captures `this`, so it must not outlive the timer.
    stop();
}

void RepeatingTimer::start()
{
    if (active_) {
        return;
    }
    active_ = true;
    arm();
}

void RepeatingTimer::stop()
{
    if (!active_) {
        return;
    }
    active_ = false;
    scheduler_.cancel(timer_);
    timer_ = 0;
}

void RepeatingTimer::arm()
{
    timer_ = scheduler_.schedule(interval_, [this] {
        // Booking again before the action lets a stop() inside it cancel the next call.
        timer_ = 0;
        arm();
        // The action may stop (or even restart) the timer.
        action_();
    });
}

}  // namespace platform
