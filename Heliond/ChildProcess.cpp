#include "ChildProcess.h"

#include "Base/ArgumentVector.h"
#include "Base/Io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
// This C library's header lacks the C++ linkage guard.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

extern char** environ;

namespace heliond {

namespace {

// Only async-signal-safe calls from here to exec: the child of a fork.
[[noreturn]] void runChild(const char* program, char* const* argv, pid_t parent, int nullFd, int outputFd,
                           int errorReportFd)
{
    auto fail = [errorReportFd](int error) {
        base::writeAll(errorReportFd, std::string_view(reinterpret_cast<const char*>(&error), sizeof error));
        ::_exit(127);
    };

    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
        fail(errno);
    }
    if (::getppid() != parent) {
        ::_exit(127);  // the daemon died before the request took effect
    }

    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigemptyset(&defaultAction.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            ::sigaction(signal, &defaultAction, nullptr);  // fails harmlessly for reserved numbers
        }
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (::dup2(nullFd, STDIN_FILENO) < 0 || ::dup2(outputFd, STDOUT_FILENO) < 0 || ::dup2(nullFd, STDERR_FILENO) < 0) {
        fail(errno);
    }
    // Everything above the three standard descriptors closes at exec; the
    // error report pipe too, which tells the parent that exec succeeded.
    if (::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC) != 0) {
        const long limit = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) {
            if (fd != errorReportFd) {
                ::close(fd);
            }
        }
    }
    ::execve(program, argv, environ);
    fail(errno);
    ::_exit(127);
}

}  // namespace

ChildProcess::SpawnResult ChildProcess::spawn(const std::string& program, const std::vector<std::string>& arguments)
{
    const base::ArgumentVector argv(program, arguments);

    base::UniqueFd nullFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nullFd) {
        return {.error = errno};
    }
    int outputPipe[2];
    if (::pipe2(outputPipe, O_CLOEXEC) != 0) {
        return {.error = errno};
    }
    base::UniqueFd outputRead(outputPipe[0]);
    base::UniqueFd outputWrite(outputPipe[1]);
    if (::fcntl(outputRead.get(), F_SETFL, O_NONBLOCK) != 0) {
        return {.error = errno};
    }
    int reportPipe[2];
    if (::pipe2(reportPipe, O_CLOEXEC) != 0) {
        return {.error = errno};
    }
    base::UniqueFd reportRead(reportPipe[0]);
    base::UniqueFd reportWrite(reportPipe[1]);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        return {.error = errno};
    }
    if (pid == 0) {
        runChild(program.c_str(), argv.data(), parent, nullFd.get(), outputWrite.get(), reportWrite.get());
    }

    outputWrite.reset();
    reportWrite.reset();
    // The report pipe closes at a successful exec and carries the errno of a
    // failed one.
    int childError = 0;
    const ssize_t got = base::readSome(reportRead.get(), &childError, sizeof childError);

    base::UniqueFd pidfd(::pidfd_open(pid, 0));
    const int pidfdError = errno;
    if (got != 0 || !pidfd) {
        if (got == 0) {
            ::kill(pid, SIGKILL);  // not yet collected, so the pid is still ours
        }
        int status;
        base::waitForChild(pid, &status);
        if (got == static_cast<ssize_t>(sizeof childError) && childError != 0) {
            return {.error = childError};
        }
        return {.error = got == 0 ? pidfdError : EIO};
    }

    return {.spawned = Spawned{ChildProcess(pid, std::move(pidfd)), std::move(outputRead)}};
}

bool ChildProcess::hasEnded() const
{
    if (reaped_) {
        return true;
    }
    pollfd fd{pidfd_.get(), POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
}

std::optional<int> ChildProcess::reap()
{
    if (reaped_ || !pidfd_) {
        return std::nullopt;
    }
    siginfo_t info{};
    int result;
    do {
        result = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result < 0 || info.si_pid == 0) {
        return std::nullopt;  // still running
    }
    reaped_ = true;
    return info.si_status;  // exit code, or the signal's number
}

void ChildProcess::terminate() const
{
    if (!reaped_ && pidfd_) {
        ::pidfd_send_signal(pidfd_.get(), SIGTERM, nullptr, 0);
    }
}

}  // namespace heliond
