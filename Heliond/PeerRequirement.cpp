#include "PeerRequirement.h"

#include <fcntl.h>
#include <poll.h>
// This C library's header lacks the C++ linkage guard.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "Base/Io.h"
#include "Base/ProcessExecutable.h"
#include "Base/UniqueFd.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace {

// The process id that a process descriptor refers to, from its fdinfo;
// nothing when the process has been collected.
std::optional<pid_t> processIdOf(int pidfd)
{
    const std::string path = "/proc/self/fdinfo/" + std::to_string(pidfd);
    base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return std::nullopt;
    }
    const std::optional<std::string> text = base::readUpTo(file.get(), 1024);
    if (!text) {
        return std::nullopt;
    }
    const std::string_view info(*text);
    constexpr std::string_view key = "\nPid:\t";
    const std::size_t at = info.find(key);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const char* begin = info.data() + at + key.size();
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(begin, info.data() + info.size(), pid);
    if (error != std::errc() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

struct Peer {
    base::UniqueFd pidfd;
    pid_t pid = -1;
};

std::optional<Peer> identifyPeer(int connectionFd, PeerRequirement::PeerIdentity identity)
{
    if (identity == PeerRequirement::PeerIdentity::automatic) {
        int pidfd = -1;
        socklen_t length = sizeof pidfd;
        if (::getsockopt(connectionFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0) {
            Peer peer{base::UniqueFd(pidfd)};
            const auto pid = processIdOf(peer.pidfd.get());
            if (!pid) {
                return std::nullopt;
            }
            peer.pid = *pid;
            return peer;
        }
        if (errno != ENOPROTOOPT && errno != EINVAL) {
            return std::nullopt;
        }
    }
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(connectionFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0) {
        return std::nullopt;
    }
    Peer peer{base::UniqueFd(::pidfd_open(credentials.pid, 0)), credentials.pid};
    if (!peer.pidfd) {
        return std::nullopt;
    }
    return peer;
}

bool hasEnded(int pidfd)
{
    pollfd fd{pidfd, POLLIN, 0};
    return ::poll(&fd, 1, 0) != 0;  // ended, or cannot tell
}

}  // namespace

PeerRequirement::PeerRequirement(std::filesystem::path executable, PeerIdentity identity)
    : executable_(std::move(executable))
    , identity_(identity)
{
    // The kernel names executables by their real path: links in the setting
    // are resolved once, here.
    executable_ = base::realExecutablePath(executable_);
}

bool PeerRequirement::isSatisfiedBy(int connectionFd) const
{
    const std::optional<Peer> peer = identifyPeer(connectionFd, identity_);
    if (!peer) {
        return false;
    }

    // The allowed executable is the daemon's own setting, on a file system of
    // the administrator's choice.
    struct stat allowed {};
    if (::stat(executable_.c_str(), &allowed) != 0 || !S_ISREG(allowed.st_mode) || allowed.st_uid != 0 ||
        (allowed.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return false;
    }

    // The peer's executable is named by the kernel, from its own records: no
    // call here reaches the file system the peer ran it from, which may be
    // stalled on purpose. The name counts only in the daemon's own view of
    // the files (the same mount namespace) and only while the file is still
    // linked there (the kernel marks a replaced or removed one "(deleted)").
    if (!base::runsExecutable(peer->pid, executable_)) {
        return false;
    }
    // The process read above is the peer only if the peer has not ended since
    // its descriptor was taken: a live descriptor keeps its process id.
    return !hasEnded(peer->pidfd.get());
}
