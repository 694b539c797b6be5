#pragma once

// How the kernel schedules each thread of this process, read from
// /proc/self/task/<tid>/stat: its name, policy, nice value and the processor
// time it has used.

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

struct ThreadScheduling {
    int tid = 0;
    std::string name;
    int policy = -1;
    int nice = 0;
    double cpuSeconds = 0;  // user and system
};

inline std::vector<ThreadScheduling> threadsOfThisProcess()
{
    std::vector<ThreadScheduling> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream file(task.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            continue;  // the thread ended while it was read
        }
        std::istringstream fields(stat.substr(close + 2));
        const std::vector<std::string> values((std::istream_iterator<std::string>(fields)),
                                              std::istream_iterator<std::string>());
        // Fields 14 and 15 (user and system time in ticks), 19 (nice) and 41
        // (policy) of the line; values[0] is field 3.
        if (values.size() > 38) {
            const double ticks = std::stod(values[11]) + std::stod(values[12]);
            threads.push_back({std::stoi(task.path().filename().string()), stat.substr(open + 1, close - open - 1),
                               std::stoi(values[38]), std::stoi(values[16]),
                               ticks / static_cast<double>(::sysconf(_SC_CLK_TCK))});
        }
    }
    return threads;
}

// The calling thread's own entry.
inline ThreadScheduling currentThreadScheduling()
{
    const auto self = static_cast<int>(::syscall(SYS_gettid));
    for (const auto& thread : threadsOfThisProcess()) {
        if (thread.tid == self) {
            return thread;
        }
    }
    return {};
}
