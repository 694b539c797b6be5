#pragma once

// Who is on the other end of a connected local (Unix-domain) stream socket:
// the user the kernel recorded when the connection was made (for the
// connecting side, the user of the process that began to listen).

#include <sys/types.h>

#include <optional>

namespace platform {

// The peer's user; nothing when the descriptor is not a connected local socket.
std::optional<uid_t> localPeerUser(int socketDescriptor);

// The user this process acts as (its effective user).
uid_t currentUser();

}  // namespace platform
