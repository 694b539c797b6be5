#pragma once

// Drives the FakePowermetrics program from a test. The tool's path (a small
// script in the test's folder) is what the daemon is told to run; every start
// of it is recorded, and each started instance takes commands from the test:
// write these bytes to standard output, flood standard error, exit.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class FakePowermetricsTool {
public:
    struct Invocation {
        pid_t pid = -1;
        std::string arguments;  // joined by blanks
    };

    class Instance {
    public:
        ~Instance();
        Instance(const Instance&) = delete;
        Instance& operator=(const Instance&) = delete;

        pid_t pid() const { return pid_; }
        // Each returns once the tool has done it; false when the tool did not
        // answer within the time limit or has gone.
        bool writeOutput(std::string_view bytes);
        bool fillOutput(std::size_t count, char byte);
        bool writeError(std::size_t count);
        void exit(int code);

    private:
        friend class FakePowermetricsTool;
        Instance(pid_t pid, int commands, int answers)
            : pid_(pid)
            , commands_(commands)
            , answers_(answers)
        {}
        bool command(const std::string& line);

        pid_t pid_;
        int commands_;
        int answers_;
    };

    // Writes the tool's script into the folder. The program is the built
    // FakePowermetrics.
    FakePowermetricsTool(std::filesystem::path folder, const std::filesystem::path& program);

    const std::filesystem::path& path() const { return script_; }

    std::vector<Invocation> invocations() const;
    // Waits in real time (at most the limit) until the tool has been started
    // the given number of times; the last of those starts.
    std::optional<Invocation> waitForStarts(std::size_t count,
                                            std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Takes command of a started instance (waiting for it to be ready).
    std::unique_ptr<Instance> attach(pid_t pid) const;

    static std::chrono::milliseconds answerLimit() { return std::chrono::seconds(10); }

private:
    std::filesystem::path folder_;
    std::filesystem::path script_;
};
