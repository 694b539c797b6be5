#pragma once

// Runs a program as a real child process and collects what it writes.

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
