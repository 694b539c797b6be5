#pragma once

// A child process of the daemon, held through a process descriptor so that
// its identity can never be confused with a later process of the same pid.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "Base/UniqueFd.h"

namespace heliond {

class ChildProcess {
public:
    struct Spawned;

    // Starts the program with the arguments (the program's path is its first
    // argument). Its standard output is a new pipe whose reading end, set to
    // non-blocking, comes back with the child; its standard input and error
    // are /dev/null. It inherits no other descriptor, starts with an empty
    // signal mask and every signal at its default action, keeps the daemon's
    // environment and working folder, and gets SIGTERM should the daemon die
    // before it. Fails with the errno of the step that failed (exec included).
    struct SpawnResult;
    static SpawnResult spawn(const std::string& program, const std::vector<std::string>& arguments);

    ChildProcess(ChildProcess&&) noexcept = default;
    ChildProcess& operator=(ChildProcess&&) noexcept = default;
    ~ChildProcess() = default;

    pid_t pid() const { return pid_; }
    // Readable once the child has ended; the caller may watch it.
    int processDescriptor() const { return pidfd_.get(); }

    // Whether the child has ended (reaped or not).
    bool hasEnded() const;
    // Collects an ended child: its exit code, or the number of the signal that
    // ended it. Nothing while it runs or once collected.
    std::optional<int> reap();
    // Asks the child to end (SIGTERM) without waiting for it.
    void terminate() const;

private:
    ChildProcess(pid_t pid, base::UniqueFd pidfd)
        : pid_(pid)
        , pidfd_(std::move(pidfd))
    {}

    pid_t pid_ = -1;
    base::UniqueFd pidfd_;
    bool reaped_ = false;
};

struct ChildProcess::Spawned {
    ChildProcess process;
    base::UniqueFd output;  // reading end of the child's standard output
};

struct ChildProcess::SpawnResult {
    std::optional<Spawned> spawned;
    int error = 0;  // errno when spawned is empty
};

}  // namespace heliond
