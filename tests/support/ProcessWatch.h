#pragma once

// Real processes for tests of programs that start others: a child that the
// test owns (killed and collected when it goes), and waits on processes that
// are not the test's children (such as a daemonised loop), in real time with
// a limit.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Base/ArgumentVector.h"
#include "Base/Io.h"
#include "WaitUntil.h"

extern char** environ;

// Whether the process is gone or has ended and waits to be collected.
inline bool processHasEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return true;
    }
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

class ChildProcess {
public:
    // Starts the program with the arguments (no shell), its output discarded
    // or written to the given file.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& standardOutput = "/dev/null")
    {
        const base::ArgumentVector argv(program.string(), arguments);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (::posix_spawn(&pid_, argv.program(), &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess()
    {
        if (pid_ > 0 && !collected_) {
            ::kill(pid_, SIGKILL);
            collect();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const { ::kill(pid_, number); }
    // The wait status once collected.
    int collect()
    {
        if (!collected_) {
            base::waitForChild(pid_, &status_);
            collected_ = true;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    bool collected_ = false;
    int status_ = 0;
};
