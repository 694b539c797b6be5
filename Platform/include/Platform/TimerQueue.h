#pragma once

// Blocks run after a delay on a thread that is not the caller's: the stand-in
// for dispatching a block after a deadline on a global queue. Callable from
// any thread. Tests put a queue on virtual time in its place.

#include <chrono>
#include <functional>

namespace platform {

class TimerQueue {
public:
    virtual ~TimerQueue() = default;
    // Runs the block once, no sooner than the delay from now, never inside
    // this call.
    virtual void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> block) = 0;
};

// The global queue of default priority. Its blocks run one at a time on one
// thread of their own, so they must be short.
TimerQueue& globalQueue();

}  // namespace platform
