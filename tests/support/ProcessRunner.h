#pragma once

// Runs a program as a real child process and collects what it writes.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;      // the exit status, or -1 when it did not exit normally
    bool timedOut = false;  // killed after the time limit
    std::string standardOutput;
    std::string standardError;
};

// Starts `program` with `arguments` (no shell), standard input from
// /dev/null, and waits at most `limit` for it to end.
ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the command (a program found on the path, with its arguments) as
// another user, with that user's group and no other (setpriv; the caller
// must be root): what that user could do on this machine.
ProcessResult runProcessAsUser(uid_t user, const std::vector<std::string>& command);
