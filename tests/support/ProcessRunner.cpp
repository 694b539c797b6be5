/*
 * Runs a program under a time limit and collects its standard output and standard error through
 * two pipes. One poll loop drains both, so a child that fills one pipe isn't stuck while the
 * parent waits on the other. The loop ends when both pipes have closed or the limit has passed,
 * and the child is reaped either way.
 */
#include "ProcessRunner.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Base/ArgumentVector.h"
#include "Base/Io.h"

namespace {

// Reads what the pipe holds into the sink; closes it (fd -1) at its end.
// Gives whether it is still open.
bool readInto(pollfd& pipe, std::string& sink)
{
    if (pipe.fd < 0) {
        return false;
    }
    if ((pipe.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        return true;
    }
    char buffer[8192];
    // A hang-up can arrive with data still in the pipe, so the end is taken from a read that gives
    // no bytes, not from POLLHUP.
    const ssize_t n = base::readSome(pipe.fd, buffer, sizeof buffer);
    if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    ::close(pipe.fd);
    pipe.fd = -1;
    return false;
}

}  // namespace

ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds limit)
{
    ProcessResult result;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return result;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    const base::ArgumentVector argv(program.string(), arguments);

    // The parent closes its copies of the write ends after the fork; while it held them, the pipes
    // would never report their end. A failed exec shows up as exit code 127.
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execv(argv.program(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (child < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    bool open = true;
    while (open) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(child, SIGKILL);
            break;
        }
        if (base::pollFor(fds, 2, static_cast<int>(left.count())) < 0) {
            continue;
        }
        const bool outOpen = readInto(fds[0], result.standardOutput);
        const bool errOpen = readInto(fds[1], result.standardError);
        open = outOpen || errOpen;
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) {
            ::close(fd.fd);
        }
    }
    int status = 0;
    base::waitForChild(child, &status);
    // A child ended by a signal, or stopped at the limit, leaves exitCode at its initial value.
    if (!result.timedOut && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

ProcessResult runProcessAsUser(uid_t user, const std::vector<std::string>& command)
{
    // The group id gets the same number as the user id, and the "--" keeps setpriv from reading
    // the command's own options.
    std::vector<std::string> arguments{"--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                       "--clear-groups", "--"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return runProcess("/usr/bin/setpriv", arguments);
}
