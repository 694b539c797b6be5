#pragma once

// Which processes the daemon serves: those that run the installed application
// executable, a file owned by root that only its owner may write. The user the
// peer runs as does not matter: the application runs as any user.
//
// The peer is identified by a process descriptor taken from the connection
// (SO_PEERPIDFD), or, on kernels without it, opened from the connecting
// process id (SO_PEERCRED). The peer's executable is the one the kernel names
// for it (/proc/<pid>/exe read as a link, never followed or opened: a peer run
// from a stalled file system cannot stall the daemon), in the daemon's own
// mount namespace, and must be exactly the allowed path, still linked there.
// The peer must still be alive after it was read, so with
// SO_PEERPIDFD a peer that ended and whose process id went to another process
// is refused. Without it the descriptor is opened only at the check: a peer
// that ended before it, its id taken by a process of the application, would
// pass.
//
// This tells the application's processes from other programs; it is no
// boundary against a user, who can run the application's executable with
// code of their own (a preloaded library, or a process that connects and
// then executes it). Nothing the daemon serves is more than such a user gets
// through the application itself; the listener's per-user cap keeps any one
// user from taking every connection.

#include <sys/types.h>

#include <filesystem>

class PeerRequirement {
public:
    enum class PeerIdentity {
        automatic,          // the connection's process descriptor when the kernel offers it
        processIdentifier,  // always from the connecting process id
    };

    explicit PeerRequirement(std::filesystem::path executable, PeerIdentity identity = PeerIdentity::automatic);

    // Reads nothing from the connection, only its credentials.
    bool isSatisfiedBy(int connectionFd) const;

    const std::filesystem::path& executable() const { return executable_; }

private:
    std::filesystem::path executable_;
    PeerIdentity identity_;
};
