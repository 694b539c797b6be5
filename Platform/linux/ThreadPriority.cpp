#include "Platform/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

SchedulingSettings schedulingSettings(ThreadClass threadClass)
{
    switch (threadClass) {
    case ThreadClass::userInteractive: return {SCHED_OTHER, 0};
    case ThreadClass::userInitiated: return {SCHED_BATCH, 0};
    case ThreadClass::utility: return {SCHED_BATCH, 10};
    }
    return {SCHED_OTHER, 0};
}

bool setCurrentThreadClass(ThreadClass threadClass)
{
    // Both calls act on the calling thread alone: sched_setscheduler with 0,
    // getpriority and setpriority with the thread's own id (a Linux thread is
    // a task of its own). Neither policy touches the nice value.
    const SchedulingSettings settings = schedulingSettings(threadClass);
    const sched_param parameters{};
    bool changed = ::sched_setscheduler(0, settings.policy, &parameters) == 0;
    if (settings.niceIncrement != 0) {
        const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
        errno = 0;
        const int inherited = ::getpriority(PRIO_PROCESS, tid);
        const int nice = std::min(inherited + settings.niceIncrement, 19);
        changed = errno == 0 && ::setpriority(PRIO_PROCESS, tid, nice) == 0 && changed;
    }
    return changed;
}

}  // namespace platform
