#pragma once

// The scheduling classes of the threads that do a test's work, named after
// the queues the application's design puts them on:
//
//   userInteractive  the GPU engine's workers and the compute device's own
//                    threads: the GPU kept busy, beside the GUI thread
//   userInitiated    the CPU and Neural Engine workers and the preparation
//                    of a test's engines
//   utility          background work that nothing waits for (the Neural
//                    Engine model's placement analysis)
//
// A load thread competes like any other normal work: a test exists to load
// the machine, so a program busy beside it must not starve it. Both load
// classes therefore keep the normal weight (nice 0: CFS gives a thread at
// nice n about 1.25^-n of the processor time of a nice-0 thread that shares
// its processor, and an unprivileged process can never go below nice 0, so
// no thread of the application can stand above normal work either). What
// keeps the GUI thread, the monitor loop on it and the sensor worker ahead of
// the load is the one processor that a full test leaves free and wake-up
// preemption: those threads sleep between short pieces of work, and the
// scheduler lets a thread that wakes after a sleep run before one that has
// been running (CFS credits the sleeper; EEVDF places it with its lag and
// an earlier deadline). The CPU-bound user-initiated workers run in the batch
// class, which keeps their weight but never lets them preempt at wake-up;
// the GPU threads are normal, because they sleep on every dispatch and must
// get back to work as quickly as any other program's GPU threads.
//
// Threads inherit their creator's class, so threads that a load thread
// starts (the OpenCL implementation's workers) share its class.

namespace platform {

enum class ThreadClass { userInteractive, userInitiated, utility };

// What a class means to the scheduler: the policy (SCHED_OTHER or
// SCHED_BATCH) and how far above the nice value it inherited the thread
// runs (a user who starts the application under nice keeps it there).
struct SchedulingSettings {
    int policy = 0;
    int niceIncrement = 0;

    friend bool operator==(const SchedulingSettings&, const SchedulingSettings&) = default;
};
SchedulingSettings schedulingSettings(ThreadClass threadClass);

// Puts the calling thread alone in the class; call it once, on a new thread.
// False when the system refused (the thread then runs as it did).
bool setCurrentThreadClass(ThreadClass threadClass);

}  // namespace platform
