#include "ApprovalHelper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "Base/ArgumentVector.h"
#include "Base/Io.h"
#include "Base/ProcessExecutable.h"
#include "Base/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

constexpr int kBadArguments = 2;
constexpr int kNotPermitted = 3;
constexpr int kRecordFailure = 4;
constexpr int kStartFailure = 5;
constexpr int kNotApproved = 6;
constexpr int kStopFailure = 7;

constexpr int kListenWaitMs = 10'000;
constexpr int kPauseMs = 20;  // between two looks at the socket

char* const kMinimalEnvironment[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};

int fail(int status, const char* message)
{
    std::fprintf(stderr, "kelvane-approve-daemon: %s\n", message);
    return status;
}

bool isPlainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Makes the folder and its missing parents (mode 0755) and opens it; it must
// be a real folder that only root may change.
base::UniqueFd openApprovalFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return {};
    }
    return fd;
}

bool writeRecord(int folder, const std::string& label)
{
    const std::string staged = "." + label + ".tmp";
    ::unlinkat(folder, staged.c_str(), 0);
    bool written = false;
    {
        const base::UniqueFd fd(
            ::openat(folder, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd) {
            return false;
        }
        const std::string text = label + "\n";
        written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                  ::fchmod(fd.get(), 0644) == 0 && ::fsync(fd.get()) == 0;
    }
    if (!written || ::renameat(folder, staged.c_str(), folder, label.c_str()) != 0) {
        ::unlinkat(folder, staged.c_str(), 0);
        return false;
    }
    ::fsync(folder);
    return true;
}

// Runs a program with fixed arguments and waits for it; its exit status.
int runAndWait(const std::vector<std::string>& command)
{
    const base::ArgumentVector argv(command);
    const pid_t child = ::fork();
    if (child == 0) {
        const int nothing = ::open("/dev/null", O_RDWR);
        if (nothing >= 0) {
            ::dup2(nothing, STDIN_FILENO);
            ::dup2(nothing, STDOUT_FILENO);
        }
        ::execve(argv.program(), argv.data(), kMinimalEnvironment);
        std::_Exit(127);
    }
    if (child < 0) {
        return -1;
    }
    int status = 0;
    if (base::waitForChild(child, &status) < 0) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A connection to whatever listens on the socket; none when nothing does.
base::UniqueFd connectTo(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) {
        return {};
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    return fd;
}

bool socketAnswers(const std::filesystem::path& path)
{
    return static_cast<bool>(connectTo(path));
}

void pauseBriefly()
{
    const timespec pause{0, static_cast<long>(kPauseMs) * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
}

// Ends the daemon that this helper started (without systemd) and that
// listens on the socket: the listening process, named by the socket's peer
// credentials, must be root's and run the daemon's program (also when a new
// install has replaced the file since it started). True when nothing
// listens any more.
bool stopListeningDaemon(const ApprovalHelperConfiguration& configuration)
{
    const base::UniqueFd connection = connectTo(configuration.socketPath);
    if (!connection) {
        return true;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != 0 ||
        peer.pid <= 0) {
        return false;
    }
    const std::string daemon = base::realExecutablePath(configuration.daemonCommand.front()).string();
    const auto executable = base::executableOf(peer.pid);
    if (!executable || (*executable != daemon && *executable != daemon + " (deleted)")) {
        return false;
    }
    if (::kill(peer.pid, SIGTERM) != 0) {
        return false;
    }
    for (int waited = 0; waited < kListenWaitMs; waited += kPauseMs) {
        if (!socketAnswers(configuration.socketPath)) {
            return true;
        }
        pauseBriefly();
    }
    return false;
}

// Starts the daemon in a session of its own, detached from this process, and
// returns its process identifier.
std::optional<pid_t> startDaemon(const std::vector<std::string>& command)
{
    const base::ArgumentVector argv(command);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const base::UniqueFd reportRead(ends[0]);
    base::UniqueFd reportWrite(ends[1]);
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::setsid();
        const pid_t daemon = ::fork();
        if (daemon == 0) {
            const int nothing = ::open("/dev/null", O_RDWR);
            if (nothing < 0) {
                std::_Exit(127);
            }
            ::dup2(nothing, STDIN_FILENO);
            ::dup2(nothing, STDOUT_FILENO);
            ::dup2(nothing, STDERR_FILENO);
            ::syscall(SYS_close_range, 3U, ~0U, 0U);
            ::execve(argv.program(), argv.data(), kMinimalEnvironment);
            std::_Exit(127);
        }
        [[maybe_unused]] const auto written = ::write(reportWrite.get(), &daemon, sizeof daemon);
        std::_Exit(daemon > 0 ? 0 : 1);
    }
    reportWrite.reset();  // so that the read ends when the middle process ends without a word
    pid_t daemon = -1;
    const bool reported = middle > 0 && ::read(reportRead.get(), &daemon, sizeof daemon) == sizeof daemon && daemon > 0;
    if (middle > 0) {
        base::waitForChild(middle, nullptr);
    }
    return reported ? std::optional(daemon) : std::nullopt;
}

bool systemdRuns(const ApprovalHelperConfiguration& configuration)
{
    struct stat info {};
    return ::lstat(configuration.systemdRuntime.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether the approval record is there and sound: a regular root-owned file
// of the folder, one name, writable by root alone, that names the daemon.
bool isApproved(int folder, const std::string& label)
{
    const base::UniqueFd fd(::openat(folder, label.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        return false;
    }
    struct stat info {};
    char text[256];
    ssize_t size = -1;
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 0 && info.st_nlink == 1 &&
        (info.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        size = base::readSome(fd.get(), text, sizeof text);
    }
    return size >= 0 && std::string_view(text, static_cast<std::size_t>(size)) == label + "\n";
}

// Has the daemon run: with systemd through its socket unit (the verb given),
// without unless its socket answers already, by starting its program and
// waiting until it listens.
int startDaemonService(const ApprovalHelperConfiguration& configuration, const std::vector<std::string>& systemctlVerb)
{
    if (systemdRuns(configuration)) {
        std::vector<std::string> command{configuration.systemctl.string()};
        command.insert(command.end(), systemctlVerb.begin(), systemctlVerb.end());
        command.push_back(configuration.label + ".socket");
        if (runAndWait(command) != 0) {
            return fail(kStartFailure, "systemctl could not start the daemon's socket");
        }
        return 0;
    }
    if (socketAnswers(configuration.socketPath)) {
        return 0;  // already running
    }
    const auto daemon = startDaemon(configuration.daemonCommand);
    if (!daemon) {
        return fail(kStartFailure, "the daemon cannot be started");
    }
    std::printf("daemon %d\n", static_cast<int>(*daemon));
    std::fflush(stdout);
    for (int waited = 0; waited < kListenWaitMs; waited += kPauseMs) {
        if (socketAnswers(configuration.socketPath)) {
            return 0;
        }
        pauseBriefly();
    }
    return fail(kStartFailure, "the daemon did not begin to listen");
}

int approve(const ApprovalHelperConfiguration& configuration)
{
    {
        const base::UniqueFd folder = openApprovalFolder(configuration.approvalDirectory);
        if (!folder) {
            return fail(kRecordFailure, "the approval folder cannot be made or is not safe");
        }
        if (!writeRecord(folder.get(), configuration.label)) {
            return fail(kRecordFailure, "the approval record cannot be written");
        }
    }
    std::printf("approved\n");
    std::fflush(stdout);
    return startDaemonService(configuration, {"enable", "--now"});
}

// Starts an approved daemon that does not run (after a restart of the
// machine or the daemon's end, where nothing starts it on demand). Changes
// no record; refuses a daemon that is not approved.
int start(const ApprovalHelperConfiguration& configuration)
{
    {
        const base::UniqueFd folder = openApprovalFolder(configuration.approvalDirectory);
        if (!folder) {
            return fail(kRecordFailure, "the approval folder cannot be made or is not safe");
        }
        if (!isApproved(folder.get(), configuration.label)) {
            return fail(kNotApproved, "the daemon is not approved");
        }
    }
    const int status = startDaemonService(configuration, {"start"});
    if (status == 0) {
        std::printf("started\n");
    }
    return status;
}

int revoke(const ApprovalHelperConfiguration& configuration)
{
    {
        const base::UniqueFd folder = openApprovalFolder(configuration.approvalDirectory);
        if (!folder) {
            return fail(kRecordFailure, "the approval folder cannot be made or is not safe");
        }
        if (::unlinkat(folder.get(), configuration.label.c_str(), 0) != 0 && errno != ENOENT) {
            return fail(kRecordFailure, "the approval record cannot be removed");
        }
    }
    if (systemdRuns(configuration)) {
        runAndWait({configuration.systemctl.string(), "disable", "--now", configuration.label + ".socket",
                    configuration.label + ".service"});
    } else if (!stopListeningDaemon(configuration)) {
        return fail(kStopFailure, "the approval is removed, but the running daemon could not be stopped");
    }
    std::printf("revoked\n");
    return 0;
}

}  // namespace

int runApprovalHelper(const ApprovalHelperConfiguration& configuration, int argc, char** argv)
{
    ::umask(022);
    ::signal(SIGPIPE, SIG_IGN);
    const std::string_view verb = argc == 2 ? argv[1] : "";
    if (verb != "approve" && verb != "revoke" && verb != "start") {
        return fail(kBadArguments, "usage: kelvane-approve-daemon approve|start|revoke");
    }
    if (::geteuid() != 0) {
        return fail(kNotPermitted, "must run as root");
    }
    if (!isPlainName(configuration.label) || !configuration.approvalDirectory.is_absolute() ||
        configuration.daemonCommand.empty()) {
        return fail(kRecordFailure, "the build's configuration is unusable");
    }
    if (verb == "approve") {
        return approve(configuration);
    }
    return verb == "start" ? start(configuration) : revoke(configuration);
}
