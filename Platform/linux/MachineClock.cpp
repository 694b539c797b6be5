/*
 * Reads the time since boot, including time spent suspended, from CLOCK_BOOTTIME.
 */
#include "Platform/MachineClock.h"

#include <time.h>

namespace platform {

std::chrono::nanoseconds BootTimeClock::now() const
{
    timespec time{};
    ::clock_gettime(CLOCK_BOOTTIME, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

}  // namespace platform
