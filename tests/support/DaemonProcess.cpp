/*
 * Starts a daemon or a helper program as a child with posix_spawn and manages it by process id.
 * For the daemon, the constructor builds the command line, opens the listening socket if it is to
 * be handed over, spawns, then closes its own copy; later calls signal the child, wait for it or
 * reread its log file. The helper's output comes through a pipe that readLine drains.
 * DaemonProcess stops using its id once the exit status is collected, because the system may then
 * give the number to another process.
 */
#include "DaemonProcess.h"
#include "ProcessWatch.h"

#include "Base/ArgumentVector.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

// Spawns with every signal at its default action and none blocked, as a
// service manager starts a service: the test's own settings (it ignores
// SIGPIPE) must not hide a fault of the program.
pid_t spawnClean(std::vector<std::string> arguments, const posix_spawn_file_actions_t* actions)
{
    const base::ArgumentVector argv(std::move(arguments));
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv.program(), actions, &attributes, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// Returns a listening socket with a descriptor of 10 or above, which the caller must close, or -1.
// A socket file left at the path is removed first, since bind fails on an existing one.
int listenAt(const std::filesystem::path& path, int backlog)
{
    const sockaddr_un address = unixSocketAddress(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(path.c_str());
    // Connecting needs write permission on the socket file, and the umask may have taken it away
    // at bind; hence the chmod before listening.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, backlog) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    // Handed over as descriptor 3, so it must not already be 3.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

// A connect succeeds as soon as the socket listens with room in its backlog, before any accept.
// Each successful probe therefore reaches the daemon as a connection that closes without sending a
// byte.
bool canConnect(const std::filesystem::path& path)
{
    const sockaddr_un address = unixSocketAddress(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

sockaddr_un unixSocketAddress(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most size - 1 bytes into the zeroed array keeps a terminating null even for a
    // path that is cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

DaemonProcess::DaemonProcess(Options options)
    : options_(std::move(options))
{
    std::vector<std::string> arguments;
    if (options_.handOverSocket) {
        // As systemd does: the socket is descriptor 3, and LISTEN_PID names
        // the daemon's own process, which the shell's exec keeps.
        arguments = {"/bin/sh", "-c", "export LISTEN_PID=$$ LISTEN_FDS=1; exec \"$0\" \"$@\""};
    }
    // With the shell in front, the word after the script becomes $0, so the host path must come
    // first and the flags after it, as "$@".
    arguments.push_back(options_.host.native());
    for (const auto& [flag, value] : {std::pair{"--socket", &options_.socketPath},
                                      {"--tool", &options_.toolPath},
                                      {"--peer", &options_.peerExecutable},
                                      {"--log", &options_.logPath}}) {
        arguments.push_back(flag);
        arguments.push_back(value->native());
    }
    if (options_.peerIdentityFromProcessId) {
        arguments.push_back("--peer-identity-from-pid");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int listening = -1;
    if (options_.handOverSocket) {
        listening = listenAt(options_.socketPath, options_.backlog);
        if (listening < 0) {
            posix_spawn_file_actions_destroy(&actions);
            // pid_ is still -1 here, so started() reports false.
            return;
        }
        // The duplicate made in the child has close-on-exec cleared, so descriptor 3 survives both
        // the shell's start and its exec of the daemon, while the original closes.
        posix_spawn_file_actions_adddup2(&actions, listening, 3);
    }
    pid_ = spawnClean(std::move(arguments), &actions);
    posix_spawn_file_actions_destroy(&actions);
    // With the test's copy closed, the socket lives only as long as the daemon holds it; kept
    // open, it would go on taking connections after the daemon died.
    if (listening >= 0) {
        ::close(listening);
    }
}

DaemonProcess::~DaemonProcess()
{
    if (pid_ > 0 && !collected_) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
}

bool DaemonProcess::waitUntilListening(std::chrono::milliseconds limit) const
{
    return eventually([this] { return canConnect(options_.socketPath); }, limit);
}

void DaemonProcess::signal(int number) const
{
    if (pid_ > 0 && !collected_) {
        ::kill(pid_, number);
    }
}

// Gives the raw wait status, to be read with WIFEXITED and the like: an exit with 3 arrives as
// 768, a death by SIGKILL as 9. The status is handed out once; later calls return nothing.
std::optional<int> DaemonProcess::waitForExit(std::chrono::milliseconds limit)
{
    if (pid_ <= 0 || collected_) {
        return std::nullopt;
    }
    const std::optional<int> status = waitForChild(pid_, limit);
    collected_ = status.has_value();
    return status;
}

// Reads the whole file anew on each call. A missing file gives no lines, and a last line still
// without its line feed is included.
std::vector<std::string> DaemonProcess::logLines() const
{
    std::vector<std::string> lines;
    std::ifstream file(options_.logPath);
    std::string line;
    while (std::getline(file, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::size_t DaemonProcess::countLogLines(std::string_view prefix) const
{
    std::size_t count = 0;
    for (const std::string& line : logLines()) {
        count += line.starts_with(prefix) ? 1 : 0;
    }
    return count;
}

// Counts from the start of the log, not from the call: after two matching lines, waiting for one
// more takes a count of 3.
bool DaemonProcess::waitForLogLine(std::string_view prefix, std::size_t count, std::chrono::milliseconds limit) const
{
    return eventually([&] { return countLogLines(prefix) >= count; }, limit);
}

HelperProgram::HelperProgram(std::vector<std::string> arguments)
{
    // Both ends close on exec, so the child keeps only its standard output copy. Once the parent's
    // write end is closed too, reading reports the end when the last writer has gone.
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    pid_ = spawnClean(std::move(arguments), &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    output_ = pipe[0];
}

HelperProgram::~HelperProgram()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) {
        ::close(output_);
    }
}

// Bytes beyond the first line feed stay in pending_ for the next call: a read of "a\nb" returns
// "a" and keeps "b" until its line feed comes. Text that the output ends with but no line feed
// closes is never returned.
std::optional<std::string> HelperProgram::readLine(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pending_.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{output_, POLLIN, 0};
        // The remaining time is checked before poll because a negative timeout would make it wait
        // without limit. The deadline covers the whole line, however many reads it takes.
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char buffer[256];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got <= 0) {
            return std::nullopt;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t end = pending_.find('\n');
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return line;
}

bool waitUntilProcessEnded(pid_t pid, std::chrono::milliseconds limit)
{
    return eventually([pid] { return processHasEnded(pid); }, limit);
}

std::optional<int> waitForChild(pid_t pid, std::chrono::milliseconds limit)
{
    std::optional<int> status;
    eventually(
        [&] {
            int raw = 0;
            // WNOHANG gives 0 while the child runs, which keeps the wait going, its id once
            // collected, and -1 when there is no such child, which ends the wait with no status.
            const pid_t done = ::waitpid(pid, &raw, WNOHANG);
            if (done == pid) {
                status = raw;
            }
            return done != 0;  // collected, or no such child
        },
        limit);
    return status;
}

void killOwnChild(pid_t pid)
{
    // Until collected, a child keeps its id: no other process can have it.
    siginfo_t info{};
    // WNOWAIT only looks and leaves the child to be collected below. The call also succeeds for a
    // child that still runs, so both running and ended children go on to the kill.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return;  // not a child of ours (any more)
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

void becomeSubreaper()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}
