/*
 * Gives the user at the other end of a local socket and the user this process acts as.
 */
#include "Platform/LocalPeer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace platform {

std::optional<uid_t> localPeerUser(int socketDescriptor)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // An unconnected socket can answer successfully with pid 0 and no real user.
    if (socketDescriptor < 0 || ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials || credentials.pid <= 0) {
        return std::nullopt;
    }
    return credentials.uid;
}

uid_t currentUser()
{
    return ::geteuid();
}

}  // namespace platform
