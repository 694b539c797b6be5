/*
 * Runs a program as the administrator, through pkexec or directly when that is allowed and the
 * process is already root, and reports its exit status and output. A run starts the child with
 * both output streams on pipes, reads them to their end, collects the child and turns its status
 * into an outcome. The calling thread blocks throughout, so cancelAll() is meant to be called from
 * another thread. The two share the set of running process ids, guarded by a mutex that is not
 * held while output is read.
 */
#include "Platform/AdminShell.h"

#include "Base/Error.h"
#include "Base/ArgumentVector.h"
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
#include <cstring>
#include <string>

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
        // Close-on-exec keeps these descriptors out of other children. A stray copy of a write end
        // would hold the stream open and keep drain() waiting.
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
            // Entries set to -1 below are ignored by poll, so one stream can end while the other
            // is still read.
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
            // Past the limit, data is still read but thrown away, because a child facing a full
            // pipe would block. With 10 bytes of room and 4096 read, 10 are kept and 4086 dropped.
            const std::size_t room = AdminShell::outputLimit - std::min(text.size(), AdminShell::outputLimit);
            text.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
        }
    }
}

// The text's first line, printable ASCII only, at most 200 characters,
// without trailing blanks.
std::string firstLineSummary(const std::string& text)
{
    constexpr std::size_t limit = 200;
    std::string summary;
    for (const char c : text) {
        if (c == '\n' || summary.size() == limit) {
            break;
        }
        // Bytes beyond ASCII are dropped whether char is signed or not: they are either negative
        // or above 0x7f. Only kept characters count towards the limit.
        if (c >= 0x20 && c < 0x7f) {
            summary.push_back(c);
        }
    }
    while (!summary.empty() && summary.back() == ' ') {
        summary.pop_back();
    }
    return summary;
}

// pkexec's words for a program it cannot run, with the system's reason in
// English whatever the locale.
std::string cannotRun(const std::string& program, int error)
{
    return "Cannot run program " + program + ": " + base::errorText(error);
}

// Which signal ended the program, named in English whatever the locale.
std::string endedBySignal(const std::string& program, int signal)
{
    const char* name = ::sigdescr_np(signal);
    // Signal 15, for example, gives "was ended by signal 15 (Terminated)." after the program; a
    // signal without a description gives the number alone.
    return program + " was ended by signal " + std::to_string(signal) +
           (name != nullptr ? std::string(" (") + name + ")" : std::string()) + ".";
}

// pkexec's exit: 126 for a dismissed prompt; 127, read by its message, for
// everything that kept the program from running (for `noPrompt` the missing
// piece is recorded); any other status is the program's own.
AdminShellResult::Outcome pkexecOutcome(AdminShellResult& result)
{
    using Outcome = AdminShellResult::Outcome;
    if (result.exitStatus == 126) {
        return Outcome::dismissed;
    }
    if (result.exitStatus != 127) {
        return Outcome::exited;
    }
    // Exit status 127 covers several causes, so only the text pkexec wrote to standard error can
    // tell them apart.
    const auto says = [&result](const char* text) { return result.standardError.find(text) != std::string::npos; };
    if (says("No authentication agent")) {
        result.noPromptReason = AdminShellResult::noAgentReason;
        return Outcome::noPrompt;
    }
    if (says("Error getting authority")) {
        result.noPromptReason = AdminShellResult::noAuthorityReason;
        return Outcome::noPrompt;
    }
    return says("Not authorized") ? Outcome::denied : Outcome::failed;
}

}  // namespace

// A missing prompt has its own recorded reason, which takes precedence. Otherwise the program's
// error output is used, and failureReason only stands in for a failed run that printed nothing
// usable on its first line.
std::string AdminShellResult::errorSummary() const
{
    if (outcome == Outcome::noPrompt) {
        return noPromptReason;
    }
    std::string summary = firstLineSummary(standardError);
    if (summary.empty() && outcome == Outcome::failed) {
        summary = firstLineSummary(failureReason);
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
        result.failureReason = "Cannot run program " + program.string() + ": its path is not absolute";
        return result;
    }
    // Being root is not enough: the direct way must also have been enabled in the constructor.
    const bool throughPkexec = !(runDirectlyAsRoot_ && ::geteuid() == 0);

    std::vector<std::string> words;
    if (throughPkexec) {
        words.push_back(pkexec_.string());
    }
    words.push_back(program.string());
    // Arguments are passed as separate words and no shell splits them, so spaces and quotes need
    // no escaping here.
    words.insert(words.end(), arguments.begin(), arguments.end());
    const base::ArgumentVector argv(std::move(words));

    Pipe output;
    Pipe error;
    if (!output.isOpen() || !error.isOpen()) {
        result.failureReason = cannotRun(argv.program(), errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The duplicates made by dup2 lack the close-on-exec flag, so they survive into the program
    // while the original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, output.writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error.writeEnd.get(), STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    // Blocked and ignored signals are inherited across exec. The child therefore starts with
    // nothing blocked and with SIGPIPE at its default, whatever this process has set. The setter
    // copies the set, which can then be reused for the defaults.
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
        spawned = ::posix_spawn(&pid, argv.program(), &actions, &attributes, argv.data(),
                                throughPkexec ? environ : kMinimalEnvironment);
        if (spawned == 0) {
            running_.insert(pid);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's write ends must be closed before drain(), which would otherwise never see the
    // end of either stream.
    output.writeEnd.reset();
    error.writeEnd.reset();
    if (spawned != 0) {
        // posix_spawn returns the error itself. Through pkexec the first word is pkexec, so these
        // codes mean that it could not be started and no prompt appeared; in a direct run they
        // concern the program.
        if (throughPkexec && (spawned == ENOENT || spawned == EACCES || spawned == ENOTDIR)) {
            result.outcome = AdminShellResult::Outcome::noPrompt;
            result.noPromptReason = AdminShellResult::noPkexecReason;
        } else {
            result.failureReason = cannotRun(argv.program(), spawned);
        }
        return result;
    }

    // Reading comes before waiting: a child with more output than a pipe holds would never exit if
    // nobody read it.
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
        if (WIFSIGNALED(status)) {
            result.failureReason = endedBySignal(program.string(), WTERMSIG(status));
        }
        return result;
    }
    result.exitStatus = WEXITSTATUS(status);
    // pkexecOutcome() reads the exit status and standard error, so both must be filled in by now.
    // In a direct run 126 and 127 have no special meaning and count as the program's own.
    result.outcome = throughPkexec ? pkexecOutcome(result) : AdminShellResult::Outcome::exited;
    return result;
}

void PkexecAdminShell::cancelAll()
{
    // Only sends the signal. Each child is still collected by the thread that started it, and the
    // lock keeps that thread from removing and collecting a process id while it is being
    // signalled.
    std::lock_guard lock(mutex_);
    for (const pid_t pid : running_) {
        ::kill(pid, SIGTERM);
    }
}

}  // namespace platform
