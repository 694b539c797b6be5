#include "EngineAccounting.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>
#include <string_view>

namespace powermetrics {

namespace {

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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text(4096, '\0');
    std::size_t used = 0;
    while (used < text.size()) {
        const ssize_t got = ::read(fd, text.data() + used, text.size() - used);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    text.resize(used);
    return text;
}

// User plus system time from a thread's stat line: fields 14 and 15, counted
// after the command name, which is in parentheses and may hold anything.
std::optional<std::uint64_t> cpuTicks(const std::string& stat)
{
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::string_view rest = std::string_view(stat).substr(close + 1);
    // Fields after the name: 3 state, 4 ppid, ... 14 utime, 15 stime.
    std::uint64_t values[2] = {0, 0};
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
    if (field < 15) {
        return std::nullopt;
    }
    return values[0] + values[1];
}

std::optional<std::string> linkTarget(const std::string& link)
{
    char target[PATH_MAX + 16];
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof target) {
        return std::nullopt;
    }
    return std::string(target, static_cast<std::size_t>(size));
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

EngineAccounting::EngineAccounting(std::filesystem::path applicationExecutable, std::filesystem::path proc)
    : application_(std::move(applicationExecutable)), proc_(std::move(proc))
{
    std::error_code error;
    if (auto real = std::filesystem::weakly_canonical(application_, error); !error) {
        application_ = std::move(real);
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    ticksPerSecond_ = ticks > 0 ? static_cast<double>(ticks) : 100.0;
}

bool EngineAccounting::runsApplication(pid_t pid) const
{
    // Named by the kernel, never followed: the file system the executable
    // came from is not touched. The name counts only in the tool's own view.
    const std::string base = proc_.native() + "/" + std::to_string(pid);
    if (!sameFile(proc_.native() + "/self/ns/mnt", base + "/ns/mnt")) {
        return false;
    }
    const auto executable = linkTarget(base + "/exe");
    return executable && *executable == application_.native();
}

std::map<EngineAccounting::ThreadKey, EngineAccounting::Thread> EngineAccounting::readThreads() const
{
    std::map<ThreadKey, Thread> threads;
    DIR* processes = ::opendir(proc_.c_str());
    if (processes == nullptr) {
        return threads;
    }
    while (const dirent* process = ::readdir(processes)) {
        const auto pid = processId(process->d_name);
        if (!pid || !runsApplication(*pid)) {
            continue;
        }
        const std::string tasks = proc_.native() + "/" + process->d_name + "/task";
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
            const std::string_view shortName = std::string_view(*name).substr(0, name->find('\n'));
            Engine engine;
            if (std::find(std::begin(gpuThreadNames), std::end(gpuThreadNames), shortName) != std::end(gpuThreadNames)) {
                engine = Engine::gpu;
            } else if (shortName == neuralEngineThreadName) {
                engine = Engine::neuralEngine;
            } else {
                continue;
            }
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
        if (before == previous_.end() || before->second.engine != thread.engine || before->second.ticks > thread.ticks) {
            continue;
        }
        const std::size_t index = thread.engine == Engine::gpu ? 0 : 1;
        ticks[index] += static_cast<double>(thread.ticks - before->second.ticks);
        ++counted[index];
    }
    previous_ = std::move(current);

    const double seconds = std::chrono::duration<double>(elapsed).count();
    const auto fraction = [&](std::size_t index) {
        if (counted[index] == 0 || seconds <= 0) {
            return 0.0;
        }
        return std::clamp(ticks[index] / ticksPerSecond_ / seconds / static_cast<double>(counted[index]), 0.0, 1.0);
    };
    return Busy{fraction(0), fraction(1)};
}

}  // namespace powermetrics
