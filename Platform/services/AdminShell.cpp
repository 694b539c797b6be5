#include "Platform/AdminShell.h"

#include "Base/Io.h"
#include "Base/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace platform {
namespace {

// The environment of a program run as the administrator: nothing of ours.
char* const kMinimalEnvironment[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};

struct Pipe {
    base::UniqueFd readEnd;
    base::UniqueFd writeEnd;

    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            readEnd.reset(fds[0]);
            writeEnd.reset(fds[1]);
        }
    }
    bool isOpen() const { return readEnd && writeEnd; }
};

// Reads both streams to their end, keeping at most the limit of each.
void drain(Pipe& output, Pipe& error, std::string& outputText, std::string& errorText)
{
    std::array<pollfd, 2> fds{pollfd{output.readEnd.get(), POLLIN, 0}, pollfd{error.readEnd.get(), POLLIN, 0}};
    std::array<std::string*, 2> texts{&outputText, &errorText};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (base::pollFor(fds.data(), fds.size(), -1) < 0) {
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = base::readSome(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EAGAIN) {
                continue;
            }
            if (n <= 0) {
                fds[i].fd = -1;
                --open;
                continue;
            }
            std::string& text = *texts[i];
            const std::size_t room = AdminShell::outputLimit - std::min(text.size(), AdminShell::outputLimit);
            text.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
        }
    }
}

}  // namespace

std::string AdminShellResult::errorSummary() const
{
    if (outcome == Outcome::noPrompt) {
        return noPromptReason;
    }
    constexpr std::size_t limit = 200;
    std::string summary;
    for (const char c : standardError) {
        if (c == '\n' || summary.size() == limit) {
            break;
        }
        if (c >= 0x20 && c < 0x7f) {
            summary.push_back(c);
        }
    }
    while (!summary.empty() && summary.back() == ' ') {
        summary.pop_back();
    }
    return summary;
}

PkexecAdminShell::PkexecAdminShell(std::filesystem::path pkexec, bool runDirectlyAsRoot)
    : pkexec_(std::move(pkexec))
    , runDirectlyAsRoot_(runDirectlyAsRoot)
{}

AdminShellResult PkexecAdminShell::runAsAdministrator(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments)
{
    AdminShellResult result;
    if (!program.is_absolute()) {
        return result;
    }
    const bool throughPkexec = !(runDirectlyAsRoot_ && ::geteuid() == 0);

    std::vector<std::string> words;
    if (throughPkexec) {
        words.push_back(pkexec_.string());
    }
    words.push_back(program.string());
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    Pipe output;
    Pipe error;
    if (!output.isOpen() || !error.isOpen()) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output.writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error.writeEnd.get(), STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int spawned = 0;
    {
        // Registered under the lock it is spawned under, so cancelAll() never
        // misses a child that has started.
        std::lock_guard lock(mutex_);
        spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(),
                                throughPkexec ? environ : kMinimalEnvironment);
        if (spawned == 0) {
            running_.insert(pid);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    output.writeEnd.reset();
    error.writeEnd.reset();
    if (spawned != 0) {
        if (throughPkexec && (spawned == ENOENT || spawned == EACCES || spawned == ENOTDIR)) {
            result.outcome = AdminShellResult::Outcome::noPrompt;
            result.noPromptReason = AdminShellResult::noPkexecReason;
        }
        return result;
    }

    drain(output, error, result.standardOutput, result.standardError);

    // Taken out of the set before it is collected: once collected, its
    // process id may name another process.
    {
        std::lock_guard lock(mutex_);
        running_.erase(pid);
    }
    int status = 0;
    if (base::waitForChild(pid, &status) < 0) {
        return result;
    }
    if (!WIFEXITED(status)) {
        return result;
    }
    result.exitStatus = WEXITSTATUS(status);
    result.outcome = AdminShellResult::Outcome::exited;
    if (throughPkexec && result.exitStatus == 126) {
        result.outcome = AdminShellResult::Outcome::dismissed;
    } else if (throughPkexec && result.exitStatus == 127) {
        const auto says = [&result](const char* text) { return result.standardError.find(text) != std::string::npos; };
        if (says("No authentication agent")) {
            result.outcome = AdminShellResult::Outcome::noPrompt;
            result.noPromptReason = AdminShellResult::noAgentReason;
        } else if (says("Error getting authority")) {
            result.outcome = AdminShellResult::Outcome::noPrompt;
            result.noPromptReason = AdminShellResult::noAuthorityReason;
        } else if (says("Not authorized")) {
            result.outcome = AdminShellResult::Outcome::denied;
        } else {
            result.outcome = AdminShellResult::Outcome::failed;
        }
    }
    return result;
}

void PkexecAdminShell::cancelAll()
{
    std::lock_guard lock(mutex_);
    for (const pid_t pid : running_) {
        ::kill(pid, SIGTERM);
    }
}

}  // namespace platform
