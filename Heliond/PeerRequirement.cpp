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
#include <climits>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "FileDescriptor.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

using heliond::FileDescriptor;

namespace {

// The process id that a process descriptor refers to, from its fdinfo;
// nothing when the process has been collected.
std::optional<pid_t> processIdOf(int pidfd)
{
    const std::string path = "/proc/self/fdinfo/" + std::to_string(pidfd);
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return std::nullopt;
    }
    char text[1024];
    std::size_t size = 0;
    while (size < sizeof text) {
        const ssize_t got = ::read(file.get(), text + size, sizeof text - size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    const std::string_view info(text, size);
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
    FileDescriptor pidfd;
    pid_t pid = -1;
};

std::optional<Peer> identifyPeer(int connectionFd, PeerRequirement::PeerIdentity identity)
{
    if (identity == PeerRequirement::PeerIdentity::automatic) {
        int pidfd = -1;
        socklen_t length = sizeof pidfd;
        if (::getsockopt(connectionFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0) {
            Peer peer{FileDescriptor(pidfd)};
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
    Peer peer{FileDescriptor(::pidfd_open(credentials.pid, 0)), credentials.pid};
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

// A link's target as the kernel gives it; nothing when it cannot be read or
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

// Whether the namespace link names the daemon's own mount namespace. The
// links lead into the kernel's namespace file system, never to the peer's.
bool sameMountNamespace(const std::string& link)
{
    struct stat own {};
    struct stat peer {};
    return ::stat("/proc/self/ns/mnt", &own) == 0 && ::stat(link.c_str(), &peer) == 0 && own.st_dev == peer.st_dev &&
           own.st_ino == peer.st_ino;
}

}  // namespace

PeerRequirement::PeerRequirement(std::filesystem::path executable, PeerIdentity identity)
    : executable_(std::move(executable)), identity_(identity)
{
    // The kernel names executables by their real path: links in the setting
    // are resolved once, here.
    std::error_code error;
    if (auto real = std::filesystem::weakly_canonical(executable_, error); !error) {
        executable_ = std::move(real);
    }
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
    const std::string proc = "/proc/" + std::to_string(peer->pid);
    if (!sameMountNamespace(proc + "/ns/mnt")) {
        return false;
    }
    const std::optional<std::string> running = linkTarget(proc + "/exe");
    if (!running || *running != executable_.native()) {
        return false;
    }
    // The process read above is the peer only if the peer has not ended since
    // its descriptor was taken: a live descriptor keeps its process id.
    return !hasEnded(peer->pidfd.get());
}
