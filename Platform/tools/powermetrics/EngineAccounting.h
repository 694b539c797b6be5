#pragma once

// How busy the application keeps the GPU and the Neural Engine, as the kernel
// accounts it: the processor time of the application's engine threads. The
// tool runs as root and serves every user, so it reads nothing another user
// can write: only the kernel's per-thread records under /proc.
//
// Counted are the threads named for the GPU (the GPU engine's workers, and a
// CPU compute device's worker threads, which the engine starts from a thread
// named for them and which inherit that name) and for the Neural Engine (its
// engine's workers), of the processes that run the installed application executable: the
// executable as the kernel names it (/proc/<pid>/exe read as a link, never
// followed), in the tool's own mount namespace, exactly the configured path.
//
// A fraction is the processor time the named threads used between two
// samples, divided by the elapsed time and by the number of those threads,
// kept within 0..1. Only threads seen at both samples count, so the first
// sample reads idle.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace powermetrics {

class EngineAccounting {
public:
    static constexpr const char* gpuThreadNames[] = {"kelvane-gpu", "kelvane-gpu-cl"};
    static constexpr const char* neuralEngineThreadName = "kelvane-ne";

    struct Busy {
        double gpu = 0;
        double neuralEngine = 0;
    };

    explicit EngineAccounting(std::filesystem::path applicationExecutable);

    // The fractions since the previous call (idle at the first), over the
    // elapsed time given.
    Busy sample(std::chrono::nanoseconds elapsed);

private:
    enum class Engine { gpu, neuralEngine };
    struct Thread {
        Engine engine;
        std::uint64_t ticks;  // user and system time, in clock ticks
    };
    using ThreadKey = std::pair<pid_t, pid_t>;

    std::map<ThreadKey, Thread> readThreads() const;
    bool runsApplication(pid_t pid) const;

    std::filesystem::path application_;
    std::map<ThreadKey, Thread> previous_;
    double ticksPerSecond_;
};

}  // namespace powermetrics
