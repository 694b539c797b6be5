#pragma once

// The scheduling class of load threads.
//
// A load thread (a CPU worker, a GPU or Neural Engine worker that runs on the
// host's processors, the OpenCL implementation's own workers) must never hold
// a processor against the GUI thread, the monitor loop or the sensor worker.
// It runs in the batch class at the highest nice value: nice 19 weighs 15
// against 1024 for a thread at nice 0, so a normal thread that wakes on a
// processor shared with load gets about 98 % of it, and the batch class keeps
// a load thread that wakes (a GPU worker after its dispatch) from preempting
// the thread that runs. Not the idle class: there any other nice process of
// the machine would starve the test, and the load measured would depend on
// what else runs.
//
// Threads inherit their creator's class and nice value, so threads that a
// load thread starts (the OpenCL implementation's workers) are load threads
// too. A thread cannot take its priority back once lowered.

namespace platform {

inline constexpr int loadThreadNiceValue = 19;

// Lowers the calling thread alone to the load class. False when the system
// refused (the thread then runs as it did).
bool lowerCurrentThreadToLoadPriority();

}  // namespace platform
