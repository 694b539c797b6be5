#include "Platform/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

bool lowerCurrentThreadToLoadPriority()
{
    // Both calls act on the calling thread alone: sched_setscheduler with 0,
    // setpriority with the thread's own id (a Linux thread is a task of its
    // own). SCHED_BATCH keeps the nice value, so the order does not matter.
    const sched_param parameters{};
    const bool batch = ::sched_setscheduler(0, SCHED_BATCH, &parameters) == 0;
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    const bool nice = ::setpriority(PRIO_PROCESS, tid, loadThreadNiceValue) == 0;
    return batch && nice;
}

}  // namespace platform
