#pragma once

// An administrator prompt that answers as the test says, records what it was
// asked to run and can hold a caller until the test lets it go. Safe to call
// from several threads.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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
    // A run that exits with the status and standard output given.
    void answerExit(int status, std::string output, std::string error = {})
    {
        answer(platform::AdminShellResult{platform::AdminShellResult::Outcome::exited, status, std::move(output),
                                          std::move(error)});
    }
    void answerOutcome(platform::AdminShellResult::Outcome outcome)
    {
        answer(platform::AdminShellResult{outcome, -1, {}, {}});
    }
    // Runs before each answer, on the caller's thread (to write files the
    // root program would write, for example).
    void onRun(std::function<void(const Call&)> action)
    {
        std::lock_guard lock(mutex_);
        action_ = std::move(action);
    }
    // Holds every run until release() (the prompt stays open).
    void hold()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

    platform::AdminShellResult runAsAdministrator(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments) override
    {
        std::unique_lock lock(mutex_);
        calls_.push_back(Call{program, arguments});
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        const auto action = action_;
        const auto result = result_;
        lock.unlock();
        if (action) {
            action(Call{program, arguments});
        }
        return result;
    }

    std::vector<Call> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Waits until `count` runs have begun (at most the limit, real time).
    bool waitForCalls(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    platform::AdminShellResult result_{platform::AdminShellResult::Outcome::dismissed, -1, {}, {}};
    std::function<void(const Call&)> action_;
    std::vector<Call> calls_;
    bool held_ = false;
};
