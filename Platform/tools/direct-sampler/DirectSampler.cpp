/*
 * Checks who asks for sampling and for which application, prepares the folders, and leaves a
 * background loop that runs the tool once per turn. runDirectSampler pins the application by a
 * process descriptor and opens the folders; a forked child keeps just those descriptors and gives
 * them to SamplingLoop, while the parent prints the child's identifier. Loops for the same
 * application share file names and settle who may touch them through an owner file holding the
 * current loop's process identifier. The order matters: no process is signalled and no folder made
 * before the caller and the application have passed their checks.
 */
#include "DirectSampler.h"

#include "Base/Io.h"
#include "Base/ProcessExecutable.h"
#include "Base/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kBadArguments = 2;
constexpr int kNotPermitted = 3;
constexpr int kFolderFailure = 4;
constexpr int kStartFailure = 5;

// 16777216 bytes, set as RLIMIT_FSIZE in the tool's process. A write past it fails or ends the
// tool by signal.
constexpr rlim_t kSampleFileLimit = rlim_t{16} * 1024 * 1024;
constexpr int kToolTimeLimitMs = 60 * 1000;
constexpr int kPauseAfterFailureMs = 1000;

// Handed to execve in place of the inherited environment, so no variable of the caller reaches the
// tool. The cast only satisfies the parameter type.
char* const kToolEnvironment[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};

int fail(int status, const char* message)
{
    std::fprintf(stderr, "kelvane-direct-sampler: %s\n", message);
    return status;
}

// A plain decimal number of at most ten digits, within [0, maximum].
std::optional<std::uint64_t> parseDecimal(std::string_view text, std::uint64_t maximum)
{
    // Ten digits are enough for 4294967295 and far too few to overflow 64 bits. Empty text, signs,
    // spaces and forms such as "0x10" are refused here.
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > maximum) {
        return std::nullopt;
    }
    return value;
}

// The descriptor keeps referring to this one process even if its number is reused later. The
// kernel sets close-on-exec on it, so the tool does not inherit it.
base::UniqueFd pidfdOpen(pid_t pid)
{
    return base::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// Whether the process behind a process descriptor has ended.
bool hasEnded(int pidfd, int waitMs = 0)
{
    // A process descriptor becomes readable when its process ends. With waitMs 0 this only asks;
    // with a longer wait it serves as a pause that an ending process cuts short. A failed poll
    // counts as not ended.
    pollfd entry{pidfd, POLLIN, 0};
    return base::pollFor(&entry, 1, waitMs) > 0;
}

// At most `limit` bytes of a small file (such as one under /proc).
std::optional<std::string> readSmallFile(int folder, const char* name, std::size_t limit)
{
    // O_NONBLOCK keeps the open from waiting if the name turns out to be a FIFO.
    const base::UniqueFd fd = base::openAt(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) {
        return std::nullopt;
    }
    return base::readUpTo(fd.get(), limit);
}

// The real user of a process, from its status file.
std::optional<std::uint64_t> realUserOf(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    const auto text = readSmallFile(AT_FDCWD, path.c_str(), 8192);
    if (!text) {
        return std::nullopt;
    }
    // The leading line feed ties the match to the start of a line, so a process name containing
    // "Uid:" on the first line is not taken for the field.
    const auto at = text->find("\nUid:");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::size_t begin = at + 5;
    while (begin < text->size() && ((*text)[begin] == '\t' || (*text)[begin] == ' ')) {
        ++begin;
    }
    // The line lists the real, effective, saved and file system users in that order, so the first
    // number is the one wanted: "Uid:\t1000\t0" gives 1000. With no digits the range is empty and
    // parseDecimal refuses it.
    std::size_t end = begin;
    while (end < text->size() && (*text)[end] >= '0' && (*text)[end] <= '9') {
        ++end;
    }
    return parseDecimal(std::string_view(*text).substr(begin, end - begin), UINT32_MAX);
}

// As "killall powermetrics" does for the tool, and for nothing else: every
// process that runs the configured tool gets SIGTERM, whatever its name; a
// process that only shares the name is left alone. The process is pinned by
// a descriptor before it is checked, so the signal reaches the process
// checked.
void endToolProcesses(const std::filesystem::path& tool)
{
    const std::filesystem::path executable = base::realExecutablePath(tool);
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        const auto pid = parseDecimal(entry->d_name, INT32_MAX);
        // Names such as "self" or "meminfo" are not numbers and drop out here. The INT32_MAX bound
        // makes the casts to pid_t lossless.
        if (!pid || *pid == 0 || static_cast<pid_t>(*pid) == self) {
            continue;
        }
        const base::UniqueFd pidfd = pidfdOpen(static_cast<pid_t>(*pid));
        if (!pidfd) {
            continue;
        }
        if (base::runsExecutable(static_cast<pid_t>(*pid), executable)) {
            ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGTERM, nullptr, 0);
        }
    }
    ::closedir(proc);
}

// Drops the clean page cache, as the memory purge does.
void purgeCaches()
{
    ::sync();
    // Only clean pages can be dropped, which is why the sync comes first. The value 1 selects the
    // page cache and leaves cached directory entries and inodes.
    const base::UniqueFd fd(::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC));
    if (fd) {
        [[maybe_unused]] const auto written = ::write(fd.get(), "1", 1);
    }
}

// Mode 0755 owned by root passes; 0775 or 0757 does not.
bool onlyRootMayWrite(const struct stat& info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Makes (when missing) and opens a folder that root alone may write.
base::UniqueFd openRootFolder(int parent, const char* name)
{
    // Only one level is made, so the parent must exist. A folder that is already there is accepted
    // at this point and judged below like a new one.
    if (::mkdirat(parent, name, 0755) != 0 && errno != EEXIST) {
        return {};
    }
    // The check is made on the opened descriptor, not on the name, so the folder examined is the
    // folder used afterwards.
    base::UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !onlyRootMayWrite(info)) {
        return {};
    }
    return fd;
}

// Makes (when missing) and opens the user's own control folder.
base::UniqueFd openControlFolder(int parent, uid_t user)
{
    if (::mkdirat(parent, "control", 0700) == 0) {
        // Only a folder made just now changes owner; the group stays as it is (-1). An existing
        // one is never handed over, it has to belong to the user already.
        if (::fchownat(parent, "control", user, static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW) != 0) {
            return {};
        }
    } else if (errno != EEXIST) {
        return {};
    }
    base::UniqueFd fd(::openat(parent, "control", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != user) {
        return {};
    }
    return fd;
}

// The state of one background loop. The three descriptors are borrowed and must stay open while
// run() works; run() ends the process and does not return.
class SamplingLoop {
public:
    SamplingLoop(const DirectSamplerConfiguration& configuration, pid_t application, int applicationFd, int samplesFd,
                 int controlFd)
        : tool_(configuration.powermetrics.string())
        , interval_(std::to_string(configuration.sampleIntervalMs))
        , applicationFd_(applicationFd)
        , samplesFd_(samplesFd)
        , controlFd_(controlFd)
        , base_("kelvane-pm-" + std::to_string(application))
        , output_(base_ + ".plist")
        , temporary_(base_ + ".plist.tmp")
        , stopMarker_(base_ + ".stop")
        , owner_(base_ + ".owner")
    {}

    [[noreturn]] void run()
    {
        claimOwnership();
        for (;;) {
            // Ownership is tested before anything else in a turn, because the stop marker and the
            // files below carry the same names for every loop of this application.
            if (!isOwner()) {
                std::_Exit(0);  // a later loop took over this process's files
            }
            if (stopRequested() || hasEnded(applicationFd_)) {
                break;
            }
            // A run can last up to a minute, so ownership is tested again before publishing. The
            // rename replaces the old sample in one step, and a reader sees either the old or the
            // new file whole. A loop that lost ownership falls into the pause below and exits at
            // its next turn.
            if (runTool() && isOwner()) {
                ::renameat(samplesFd_, temporary_.c_str(), samplesFd_, output_.c_str());
            } else if (hasEnded(applicationFd_, kPauseAfterFailureMs)) {
                break;
            }
        }
        // The marker is deleted too, since one left behind would end the next loop for the same
        // process number at its first turn.
        if (isOwner()) {
            ::unlinkat(samplesFd_, output_.c_str(), 0);
            ::unlinkat(samplesFd_, temporary_.c_str(), 0);
            ::unlinkat(samplesFd_, owner_.c_str(), 0);
            ::unlinkat(controlFd_, stopMarker_.c_str(), 0);
        }
        std::_Exit(0);
    }

private:
    // Writes the identifier to a staged file and renames it over the owner file, so an older loop
    // never reads a half-written one. From the rename on, that older loop fails isOwner. Any
    // failure here ends the process.
    void claimOwnership()
    {
        const std::string staged = owner_ + ".tmp";
        ::unlinkat(samplesFd_, staged.c_str(), 0);
        bool written = false;
        {
            const base::UniqueFd fd(
                ::openat(samplesFd_, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (!fd) {
                std::_Exit(kStartFailure);
            }
            const std::string text = std::to_string(::getpid()) + "\n";
            written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
        }
        if (!written || ::renameat(samplesFd_, staged.c_str(), samplesFd_, owner_.c_str()) != 0) {
            std::_Exit(kStartFailure);
        }
    }

    bool isOwner() const
    {
        // Ten digits and a line feed fit well within 32 bytes. A missing or unreadable file means
        // not the owner, so the loop then leaves the files alone.
        const auto text = readSmallFile(samplesFd_, owner_.c_str(), 32);
        return text && *text == std::to_string(::getpid()) + "\n";
    }

    bool stopRequested() const
    {
        // Anything by that name counts, even a dangling symbolic link, as the link itself is
        // examined. An error reads as no request.
        struct stat info {};
        return ::fstatat(controlFd_, stopMarker_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    }

    // One sample into the temporary file; true when the tool succeeded.
    bool runTool()
    {
        ::unlinkat(samplesFd_, temporary_.c_str(), 0);
        // O_EXCL works because the name was unlinked just before. Each run gets a new file, and a
        // process still holding the earlier one cannot write into it.
        base::UniqueFd output(
            ::openat(samplesFd_, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!output) {
            return false;
        }
        const char* interval = interval_.c_str();
        const char* argv[] = {
            tool_.c_str(), "-n", "1", "-i", interval, "-f", "plist", "--samplers", "cpu_power,gpu_power,thermal",
            nullptr};
        const pid_t child = ::fork();
        if (child == 0) {
            const int nothing = ::open("/dev/null", O_RDWR);
            // Copies made by dup2 lack the close-on-exec flag, so the three standard streams
            // survive execve while `output` itself is closed by it.
            if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(output.get(), STDOUT_FILENO) < 0 ||
                ::dup2(nothing, STDERR_FILENO) < 0) {
                std::_Exit(1);
            }
            const rlimit limit{kSampleFileLimit, kSampleFileLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::execve(argv[0], const_cast<char* const*>(argv), kToolEnvironment);
            // Reached only when execve failed; the status makes the parent count the run as
            // failed.
            std::_Exit(1);
        }
        output.reset();  // the tool holds its own copy
        if (child < 0) {
            return false;
        }
        bool finished = false;
        if (const base::UniqueFd toolFd = pidfdOpen(child)) {
            // The application is watched along with the tool, so its end cuts a run short instead
            // of leaving it to finish. If both are ready at once, the tool's entry decides and the
            // run still counts.
            pollfd entries[2] = {{toolFd.get(), POLLIN, 0}, {applicationFd_, POLLIN, 0}};
            const int ready = base::pollFor(entries, 2, kToolTimeLimitMs);
            finished = ready > 0 && (entries[0].revents & POLLIN) != 0;
        }
        // Covers the time limit, the application's end and a missing process descriptor. The child
        // has not been waited for yet, so its number cannot belong to another process.
        if (!finished) {
            ::kill(child, SIGKILL);
        }
        int status = 0;
        // Waiting collects the child in every case; without it each turn would leave a zombie
        // behind.
        base::waitForChild(child, &status);
        return finished && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string tool_;
    std::string interval_;
    int applicationFd_;
    int samplesFd_;
    int controlFd_;
    // Must stay declared before the names below: members are initialized in declaration order, and
    // those are built from it. Application 4321 gives "kelvane-pm-4321", then
    // "kelvane-pm-4321.plist" and so on.
    std::string base_;
    std::string output_;
    std::string temporary_;
    std::string stopMarker_;
    std::string owner_;
};

// Closes every descriptor from 3 up but the ones kept.
void closeOtherDescriptors(std::vector<int> keep)
{
    // Sorting lets one upward pass close the gaps between kept descriptors. Keeping 5 and 7 closes
    // 3 to 4, then 6, then everything from 8 up.
    std::sort(keep.begin(), keep.end());
    unsigned first = 3;
    for (const int fd : keep) {
        if (static_cast<unsigned>(fd) > first) {
            ::syscall(SYS_close_range, first, static_cast<unsigned>(fd) - 1, 0);
        }
        first = std::max(first, static_cast<unsigned>(fd) + 1);
    }
    ::syscall(SYS_close_range, first, ~0U, 0);
}

}  // namespace

int runDirectSampler(const DirectSamplerConfiguration& configuration, int argc, char** argv)
{
    ::umask(022);
    if (argc != 3) {
        return fail(kBadArguments, "usage: kelvane-direct-sampler <application pid> <application uid>");
    }
    const auto pid = parseDecimal(argv[1], INT32_MAX);
    // The largest value is left out because as a uid_t it is -1, which the chown calls take as
    // "leave the owner unchanged".
    const auto uid = parseDecimal(argv[2], UINT32_MAX - 1);
    if (!pid || *pid == 0 || !uid) {
        return fail(kBadArguments, "the arguments must be a process identifier and a user identifier");
    }
    if (::geteuid() != 0) {
        return fail(kNotPermitted, "must run as root");
    }
    // pkexec names the user who authenticated; without it the caller is root itself.
    if (const char* invoker = std::getenv("PKEXEC_UID")) {
        // A value that does not parse is an empty optional, which never equals `uid`, so it is
        // refused as well.
        if (parseDecimal(invoker, UINT32_MAX - 1) != uid) {
            return fail(kNotPermitted, "the user is not the one who authorized the sampler");
        }
    } else if (::getuid() != 0) {
        // This also refuses a set-user-id start, where the effective user is root but the real one
        // is not.
        return fail(kNotPermitted, "must be started by root or through pkexec");
    }
    const pid_t application = static_cast<pid_t>(*pid);
    const uid_t user = static_cast<uid_t>(*uid);

    // The process descriptor pins the process; the user is read after it was
    // taken, and the process must still be alive afterwards.
    const base::UniqueFd applicationFd = pidfdOpen(application);
    if (!applicationFd || realUserOf(application) != *uid || hasEnded(applicationFd.get())) {
        return fail(kNotPermitted, "the application process does not run as that user");
    }

    endToolProcesses(configuration.powermetrics);
    if (configuration.purgePageCache) {
        purgeCaches();
    }

    const std::string root = configuration.samplesRoot.string();
    if (!configuration.samplesRoot.is_absolute()) {
        return fail(kFolderFailure, "the samples folder is not an absolute path");
    }
    base::UniqueFd rootFd = openRootFolder(AT_FDCWD, root.c_str());
    // Each folder is opened only if its parent was, so the single test of controlFd below covers
    // all three.
    const base::UniqueFd samplesFd =
        rootFd ? openRootFolder(rootFd.get(), std::to_string(user).c_str()) : base::UniqueFd();
    const base::UniqueFd controlFd = samplesFd ? openControlFolder(samplesFd.get(), user) : base::UniqueFd();
    if (!controlFd) {
        return fail(kFolderFailure, "the samples folders cannot be made or are not safe");
    }
    rootFd.reset();

    // Empties the buffer before the fork, so the child does not start with a copy of unprinted
    // text.
    std::fflush(stdout);
    const pid_t loop = ::fork();
    if (loop < 0) {
        return fail(kStartFailure, "the sampling loop cannot be started");
    }
    if (loop == 0) {
        ::setsid();
        // Replacing the standard streams releases the caller's pipes; otherwise a caller reading
        // standard output to its end would wait as long as the loop runs.
        const int nothing = ::open("/dev/null", O_RDWR);
        if (nothing < 0) {
            std::_Exit(kStartFailure);
        }
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(nothing, STDOUT_FILENO);
        ::dup2(nothing, STDERR_FILENO);
        closeOtherDescriptors({applicationFd.get(), samplesFd.get(), controlFd.get()});
        SamplingLoop(configuration, application, applicationFd.get(), samplesFd.get(), controlFd.get()).run();
    }
    std::printf("%d\n", static_cast<int>(loop));
    return std::fflush(stdout) == 0 ? 0 : kStartFailure;
}
