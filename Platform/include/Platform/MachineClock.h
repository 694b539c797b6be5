#pragma once

// Time that every process of the machine counts alike and that keeps running
// while the machine sleeps: the machine model integrates over it and the
// activity board is stamped with it. Injected so that tests move it by hand.

#include <chrono>

namespace platform {

class MachineClock {
public:
    virtual ~MachineClock() = default;
    virtual std::chrono::nanoseconds now() const = 0;
};

// CLOCK_BOOTTIME: monotonic, shared by all processes, counts suspended time.
class BootTimeClock final : public MachineClock {
public:
    std::chrono::nanoseconds now() const override;
};

}  // namespace platform
