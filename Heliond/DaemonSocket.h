#pragma once

// The daemon's listening socket: the one the service manager hands over
// (systemd socket activation), else one the daemon binds itself in a folder
// that only its own user may change.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Base/UniqueFd.h"

namespace heliond {

struct DaemonSocket {
    base::UniqueFd fd;  // listening, non-blocking, closed at exec
    bool handedOver = false;
};

struct DaemonSocketResult {
    std::optional<DaemonSocket> socket;
    std::string problem;  // why there is none
};

// The socket handed over by the service manager (LISTEN_PID names this
// process and LISTEN_FDS counts at least one descriptor, starting at 3). The
// first must be a listening Unix stream socket; further ones are closed.
// The activation variables are removed from the environment either way, so
// that no child sees them. Nothing (and no problem) when none was handed over.
DaemonSocketResult takeHandedOverSocket();

// Makes sure the daemon's folder exists (made with mode 0755 when missing) and
// is a real folder owned by the daemon's user that no one else may write.
// The problem when it is not; empty when it is.
std::string prepareDaemonFolder(const std::filesystem::path& folder);

struct DaemonLockResult {
    base::UniqueFd fd;           // holds the lock for as long as it is open
    bool heldElsewhere = false;  // another daemon holds it
    std::string problem;         // why there is none
};

// Takes the lock that makes a daemon the only one of its socket: an exclusive
// flock on the file at the path (made when missing, in a folder prepared as
// above), held until the descriptor is closed, also by the daemon's end.
// Without waiting: when another daemon holds it, heldElsewhere is set.
DaemonLockResult lockDaemon(const std::filesystem::path& path);

// Binds and listens at the path. Call it only while holding the daemon lock:
// it replaces a stale socket. The folder is made (mode 0755) when missing
// and must then be a real folder owned by the daemon's user that no one else
// may write; a stale socket at the path is replaced, any other file is left
// alone and fails. The socket file gets the mode and, when given, the group.
DaemonSocketResult bindDaemonSocket(const std::filesystem::path& path, mode_t mode, std::optional<gid_t> group);

}  // namespace heliond
