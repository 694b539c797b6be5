#pragma once

// Measures how busy a device is kept: the share of time during which at least
// one piece of work (a dispatch, a prediction) was in flight, over windows of
// a quarter second, handed to a publisher as the windows close. When the
// meter goes, after it published anything, it publishes 0.
//
// begin() and end() may be called from any thread; the publisher is called
// on the thread that closed a window, with no lock held.

#include <chrono>
#include <functional>
#include <mutex>

class ActivityMeter {
public:
    using Clock = std::chrono::steady_clock;
    using Publisher = std::function<void(double fraction)>;

    explicit ActivityMeter(Publisher publisher, Clock::duration window = std::chrono::milliseconds(250));
    ~ActivityMeter();

    ActivityMeter(const ActivityMeter&) = delete;
    ActivityMeter& operator=(const ActivityMeter&) = delete;

    void begin();
    void end();

private:
    // Adds the busy time up to now and closes the window when it is over;
    // returns true and the fraction to publish when it did.
    bool advance(Clock::time_point now, double& fraction);
    void publish(double fraction);

    Publisher publisher_;
    const Clock::duration window_;
    std::mutex mutex_;
    bool started_ = false;
    bool published_ = false;
    int inFlight_ = 0;
    Clock::time_point windowStart_;
    Clock::time_point busySince_;
    Clock::duration busy_{};
};
