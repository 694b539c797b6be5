/*
 * Turns the processor time of the application's named threads into two busy fractions. Each call
 * of sample has readThreads walk /proc, compares the result with the readings kept in previous_,
 * and then stores the new readings there. Calls therefore depend on each other: the elapsed time
 * passed in has to be the time since the previous call, and one object must not be sampled from
 * two threads at once. Processes and threads may end during the walk, so whatever cannot be read
 * or parsed is skipped without an error.
 */
#include "EngineAccounting.h"

#include "Base/Io.h"
#include "Base/ProcessExecutable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

namespace powermetrics {

namespace {

// Accepts a name only if all of it is a positive number, which drops ".", ".." and "self".
std::optional<pid_t> processId(const char* name)
{
    const std::string_view text(name);
    pid_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) {
        return std::nullopt;
    }
    return value;
}

// A small /proc file, read whole (at most 4 KiB).
std::optional<std::string> readSmall(const std::string& path)
{
    const base::UniqueFd fd = base::openNoFollow(path, O_RDONLY);
    return fd ? base::readUpTo(fd.get(), 4096) : std::nullopt;
}

// User plus system time from a thread's stat line: fields 14 and 15, counted
// after the command name, which is in parentheses and may hold anything.
std::optional<std::uint64_t> cpuTicks(const std::string& stat)
{
    // Searched from the end because the name itself may contain parentheses and spaces: in "12 (a)
    // b) S 1" the last one closes the name.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::string_view rest = std::string_view(stat).substr(close + 1);
    // Fields after the name: 3 state, 4 ppid, ... 14 utime, 15 stime.
    std::uint64_t values[2] = {0, 0};
    // Starts at 2 because the first word after the name is field 3. Each word raises the count
    // before it is looked at, so field 14 lands in values[0] and field 15 in values[1].
    int field = 2;
    while (!rest.empty() && field < 15) {
        while (!rest.empty() && rest.front() == ' ') {
            rest.remove_prefix(1);
        }
        const std::size_t end = std::min(rest.find(' '), rest.size());
        ++field;
        if (field == 14 || field == 15) {
            std::uint64_t value = 0;
            const auto [at, error] = std::from_chars(rest.data(), rest.data() + end, value);
            if (error != std::errc() || at != rest.data() + end) {
                return std::nullopt;
            }
            values[field - 14] = value;
        }
        rest.remove_prefix(end);
    }
    // The line ended before field 15, so there is no complete sum to give.
    if (field < 15) {
        return std::nullopt;
    }
    return values[0] + values[1];
}

}  // namespace

EngineAccounting::EngineAccounting(std::filesystem::path applicationExecutable)
    : application_(std::move(applicationExecutable))
{
    application_ = base::realExecutablePath(application_);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // The fallback keeps the divisor in sample above zero if the system does not report its tick
    // rate.
    ticksPerSecond_ = ticks > 0 ? static_cast<double>(ticks) : 100.0;
}

bool EngineAccounting::runsApplication(pid_t pid) const
{
    // Named by the kernel, never followed: the file system the executable
    // came from is not touched. The name counts only in the tool's own view.
    return base::runsExecutable(pid, application_);
}

std::map<EngineAccounting::ThreadKey, EngineAccounting::Thread> EngineAccounting::readThreads() const
{
    // Stays empty when /proc cannot be opened; that sample then reads idle, and so does the next,
    // having nothing to compare with.
    std::map<ThreadKey, Thread> threads;
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) {
        return threads;
    }
    while (const dirent* process = ::readdir(processes)) {
        const auto pid = processId(process->d_name);
        if (!pid || !runsApplication(*pid)) {
            continue;
        }
        const std::string tasks = std::string("/proc/") + process->d_name + "/task";
        DIR* folder = ::opendir(tasks.c_str());
        if (folder == nullptr) {
            continue;
        }
        while (const dirent* task = ::readdir(folder)) {
            const auto tid = processId(task->d_name);
            if (!tid) {
                continue;
            }
            const std::string threadFolder = tasks + "/" + task->d_name;
            const auto name = readSmall(threadFolder + "/comm");
            if (!name) {
                continue;
            }
            // The kernel ends the name with a line feed, which would defeat the comparisons below.
            const std::string_view shortName = std::string_view(*name).substr(0, name->find('\n'));
            Engine engine;
            if (std::find(std::begin(gpuThreadNames), std::end(gpuThreadNames), shortName) !=
                std::end(gpuThreadNames)) {
                engine = Engine::gpu;
            } else if (shortName == neuralEngineThreadName) {
                engine = Engine::neuralEngine;
            } else {
                continue;
            }
            // Read only after the name has matched, so other threads cost one file instead of two.
            // A thread that ended in between is left out.
            const auto stat = readSmall(threadFolder + "/stat");
            if (const auto ticks = stat ? cpuTicks(*stat) : std::nullopt) {
                threads.emplace(ThreadKey{*pid, *tid}, Thread{engine, *ticks});
            }
        }
        ::closedir(folder);
    }
    ::closedir(processes);
    return threads;
}

EngineAccounting::Busy EngineAccounting::sample(std::chrono::nanoseconds elapsed)
{
    std::map<ThreadKey, Thread> current = readThreads();
    double ticks[2] = {0, 0};
    std::size_t counted[2] = {0, 0};
    for (const auto& [key, thread] : current) {
        const auto before = previous_.find(key);
        // Skips a thread without an earlier reading, one whose name now stands for the other
        // engine, and one whose count went down because its number was reused. Without the last
        // test the unsigned subtraction below would wrap to a huge value.
        if (before == previous_.end() || before->second.engine != thread.engine ||
            before->second.ticks > thread.ticks) {
            continue;
        }
        const std::size_t index = thread.engine == Engine::gpu ? 0 : 1;
        ticks[index] += static_cast<double>(thread.ticks - before->second.ticks);
        ++counted[index];
    }
    // Replaces all earlier readings, so threads skipped above can count next time and ended ones
    // are forgotten.
    previous_ = std::move(current);

    const double seconds = std::chrono::duration<double>(elapsed).count();
    const auto fraction = [&](std::size_t index) {
        if (counted[index] == 0 || seconds <= 0) {
            return 0.0;
        }
        // Two GPU threads that together used 150 ticks in one second at 100 ticks per second give
        // 150 / 100 / 1 / 2 = 0.75. The clamp absorbs readings slightly over 1, which whole ticks
        // and the time taken by the walk can cause.
        return std::clamp(ticks[index] / ticksPerSecond_ / seconds / static_cast<double>(counted[index]), 0.0, 1.0);
    };
    return Busy{fraction(0), fraction(1)};
}

}  // namespace powermetrics
