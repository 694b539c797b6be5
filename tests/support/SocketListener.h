#pragma once

// The process that listens on a Unix socket: a test that had a daemon started
// by something else (an approval helper, a service manager) finds it by its
// socket, and by nothing that another process could share (such as a name).

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>

#include "WaitUntil.h"

inline std::optional<pid_t> socketListener(const std::filesystem::path& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<pid_t> pid;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) {
        pid = credentials.pid;
    }
    ::close(fd);
    return pid;
}

struct StoppedDaemon {
    int status = 0;              // its wait status
    bool childrenEnded = false;  // every child it left (its tool) ended and was collected too
};

// Ends the daemon that listens on the socket (SIGTERM), unless none does or
// it is this process, and collects it and the children it leaves: a daemon
// that something else started in a session of its own is this process's to
// collect only when this process is a child subreaper (PR_SET_CHILD_SUBREAPER).
inline std::optional<StoppedDaemon> stopListeningDaemon(const std::filesystem::path& socketPath)
{
    const auto daemon = socketListener(socketPath);
    if (!daemon || *daemon == ::getpid()) {
        return std::nullopt;
    }
    StoppedDaemon stopped;
    ::kill(*daemon, SIGTERM);
    ::waitpid(*daemon, &stopped.status, 0);
    stopped.childrenEnded = eventually([] { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; });
    return stopped;
}
