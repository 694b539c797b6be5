#pragma once

// An administrator prompt that answers as the test says, records what it was
// asked to run and can hold a caller until the test lets it go (the prompt
// stays open). Safe to call from several threads.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "HoldGate.h"
#include "Platform/AdminShell.h"

class FakeAdminShell final : public platform::AdminShell {
public:
    struct Call {
        std::filesystem::path program;
        std::vector<std::string> arguments;
    };

    // The answer of every later run.
    void answer(platform::AdminShellResult result)
    {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
    }
    // A run that exits with the status and output given.
    void answerExit(int status, std::string output, std::string error = {})
    {
        answer(platform::AdminShellResult{platform::AdminShellResult::Outcome::exited, status, std::move(output),
                                          std::move(error)});
    }
    void answerOutcome(platform::AdminShellResult::Outcome outcome)
    {
        answer(platform::AdminShellResult{outcome, -1, {}, {}});
    }

    // Runs begin (and are recorded), then wait while the gate is held.
    HoldGate& gate() { return gate_; }

    platform::AdminShellResult runAsAdministrator(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments) override
    {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(Call{program, arguments});
        }
        gate_.pass();
        std::lock_guard lock(mutex_);
        return result_;
    }

    std::vector<Call> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    platform::AdminShellResult result_{platform::AdminShellResult::Outcome::dismissed, -1, {}, {}};
    std::vector<Call> calls_;
    HoldGate gate_;
};
