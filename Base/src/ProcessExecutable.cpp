#include "Base/ProcessExecutable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace base {

namespace {

// The link's target as the kernel gives it; nothing when it cannot be read or
// does not fit.
std::optional<std::string> linkTarget(const std::string& link)
{
    char target[PATH_MAX + 16];
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof target) {
        return std::nullopt;
    }
    return std::string(target, static_cast<std::size_t>(size));
}

bool sameNamespace(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the process sees the files as the caller or as the system's first
// process does (a service that the service manager runs in a namespace of its
// own serves the applications of the system's). The namespace links lead
// into the kernel's namespace file system, never to the process's files.
bool inTrustedMountNamespace(const std::string& process)
{
    struct stat theirs {};
    if (::stat((process + "/ns/mnt").c_str(), &theirs) != 0) {
        return false;
    }
    struct stat own {};
    if (::stat("/proc/self/ns/mnt", &own) == 0 && sameNamespace(own, theirs)) {
        return true;
    }
    struct stat system {};
    return ::stat("/proc/1/ns/mnt", &system) == 0 && sameNamespace(system, theirs);
}

}  // namespace

std::optional<std::string> executableOf(pid_t pid)
{
    if (pid <= 0) {
        return std::nullopt;
    }
    const std::string process = "/proc/" + std::to_string(pid);
    if (!inTrustedMountNamespace(process)) {
        return std::nullopt;
    }
    return linkTarget(process + "/exe");
}

bool runsExecutable(pid_t pid, const std::filesystem::path& executable)
{
    const std::optional<std::string> running = executableOf(pid);
    return running && *running == executable.native();
}

std::filesystem::path realExecutablePath(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::path real = std::filesystem::weakly_canonical(path, error);
    return error ? path : real;
}

}  // namespace base
