/*
 * The constructor forks a child that mounts a tmpfs, learns the outcome through one pipe and keeps
 * the child waiting on a second. After a success, path_ leads through the child's root, and
 * filling, measuring and listing work through it; otherwise problem_ holds the reason. The mount
 * lasts as long as the child, so the destructor lets the child go and reaps it.
 */
#include "FullFileSystem.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace {

// What the holder reports through its pipe before it waits.
constexpr char kMounted = 'y';
constexpr char kNoNamespace = 'n';
constexpr char kNoMount = 'm';

// The holder: a forked child that only makes system calls. It makes a mount
// namespace of its own, keeps its mounts from reaching the parent's, mounts
// the tmpfs, says how it went, then waits until the parent lets go.
[[noreturn]] void hold(const char* mountPoint, const char* options, int report, int release)
{
    char outcome = kMounted;
    // A new mount namespace can inherit shared propagation, so without the recursive MS_PRIVATE
    // the tmpfs could appear in the parent's namespace too.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        outcome = kNoNamespace;
    } else if (::mount("tmpfs", mountPoint, "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) {
        outcome = kNoMount;
    }
    [[maybe_unused]] const auto told = ::write(report, &outcome, 1);
    ::close(report);
    char ignored = 0;
    // No byte is ever sent: the read returns 0 once the parent's write end is closed, by the
    // destructor or by the parent's death.
    while (::read(release, &ignored, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
}

}  // namespace

FullFileSystem::FullFileSystem(std::size_t bytes)
{
    if (::geteuid() != 0) {
        problem_ = "a mount namespace and a tmpfs of their own need root";
        return;
    }
    int report[2] = {-1, -1};
    int release[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
        problem_ = std::string("no pipe: ") + std::strerror(errno);
        return;
    }
    // Both strings are built before the fork, since allocating in the child could deadlock on a
    // lock another thread held.
    const std::string mountPoint = mountPoint_.path().string();
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    holder_ = ::fork();
    if (holder_ == 0) {
        ::close(report[0]);
        ::close(release[1]);
        hold(mountPoint.c_str(), options.c_str(), report[1], release[0]);
    }
    ::close(report[1]);
    ::close(release[0]);
    release_ = release[1];
    char outcome = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &outcome, 1);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // With the parent's write end closed, a failed fork or a child that died early gives end of
    // file, so got is 0.
    if (holder_ < 0 || got != 1) {
        problem_ = "the process that holds the mount did not start";
    } else if (outcome == kNoNamespace) {
        problem_ = "no private mount namespace can be made here";
    } else if (outcome == kNoMount) {
        problem_ = "no tmpfs can be mounted here";
    } else {
        // The leading slash is cut because appending an absolute path would replace everything
        // before it.
        path_ = std::filesystem::path("/proc") / std::to_string(holder_) / "root" / mountPoint.substr(1);
        available_ = true;
    }
}

FullFileSystem::~FullFileSystem()
{
    // Closing must come before waitpid, or both processes would wait for each other.
    if (release_ >= 0) {
        ::close(release_);
    }
    if (holder_ > 0) {
        int status = 0;
        while (::waitpid(holder_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool FullFileSystem::fill(std::size_t leftBytes)
{
    if (!available_) {
        return false;
    }
    const std::filesystem::path filler = path_ / fillerName;
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::vector<char> page(4096, 'f');
    for (;;) {
        const ssize_t written = ::write(fd, page.data(), page.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
    }
    // Taken before lseek and ftruncate, which could overwrite errno.
    const bool full = errno == ENOSPC;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // Whole pages only: 10000 gives 2 * 4096 = 8192 bytes to trim off.
    const auto left = static_cast<off_t>(leftBytes / page.size() * page.size());
    const bool trimmed = ::ftruncate(fd, size > left ? size - left : 0) == 0;
    ::close(fd);
    return full && trimmed && freeBytes() <= leftBytes;
}

std::size_t FullFileSystem::freeBytes() const
{
    struct statvfs info {};
    if (!available_ || ::statvfs(path_.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<std::size_t>(info.f_bavail) * info.f_frsize;
}

std::set<std::string> FullFileSystem::names() const
{
    std::set<std::string> result;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path_, error)) {
        if (entry.path().filename() != fillerName) {
            result.insert(entry.path().filename().string());
        }
    }
    return result;
}
