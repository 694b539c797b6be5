/*
 * Counts overlapping work and reports the busy share of each window. begin() and end() settle the
 * elapsed time through advance() under the mutex, then publish after releasing it. No timer runs,
 * so a window closes only during such a call and may outlast its nominal length.
 */
#include "engines/ActivityMeter.h"

#include <algorithm>

ActivityMeter::ActivityMeter(Publisher publisher, Clock::duration window)
    : publisher_(std::move(publisher))
    , window_(window)
{}

ActivityMeter::~ActivityMeter()
{
    if (published_ && publisher_) {
        publisher_(0.0);
    }
}

void ActivityMeter::begin()
{
    double fraction = 0;
    bool closed = false;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        if (!started_) {
            started_ = true;
            windowStart_ = now;
        }
        // Settled before the count rises, so idle time up to now is not taken as busy.
        closed = advance(now, fraction);
        if (inFlight_++ == 0) {
            busySince_ = now;
        }
    }
    if (closed) {
        publish(fraction);
    }
}

void ActivityMeter::end()
{
    double fraction = 0;
    bool closed = false;
    {
        std::lock_guard lock(mutex_);
        if (inFlight_ == 0) {
            return;
        }
        // Settled while this piece still counts, so its last stretch is included.
        closed = advance(Clock::now(), fraction);
        --inFlight_;
    }
    if (closed) {
        publish(fraction);
    }
}

bool ActivityMeter::advance(Clock::time_point now, double& fraction)
{
    if (inFlight_ > 0) {
        busy_ += now - busySince_;
        busySince_ = now;
    }
    const auto elapsed = now - windowStart_;
    if (elapsed < window_) {
        return false;
    }
    // Divides by the real elapsed time: 200 ms busy in 400 ms gives 0.5.
    fraction = std::clamp(std::chrono::duration<double>(busy_) / std::chrono::duration<double>(elapsed), 0.0, 1.0);
    windowStart_ = now;
    busy_ = Clock::duration::zero();
    published_ = true;
    return true;
}

void ActivityMeter::publish(double fraction)
{
    if (publisher_) {
        publisher_(fraction);
    }
}
