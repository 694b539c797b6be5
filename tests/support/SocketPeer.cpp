// A process on the other end of the daemon's socket, for tests that need one
// that is not the test itself.
//
//   SocketPeer connect SOCKET [--user UID]
//     Connects (as the user, when given), sends the hello and one request,
//     reads until the daemon closes or answers, and prints "served" (the
//     daemon greeted and answered), "closed" (it closed without sending a
//     byte) or "partial" (anything else).
//
//   SocketPeer listen SOCKET --user UID
//     Binds the socket, becomes the user, listens, prints "ready" and waits
//     for a signal: a service that does not run as root.

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Telemox/SensorDaemonWireCodec.h"

namespace {

sockaddr_un addressOf(const char* path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    return address;
}

bool becomeUser(uid_t uid)
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
}

int connectAndAsk(const char* path)
{
    const sockaddr_un address = addressOf(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::printf("error %s\n", std::strerror(errno));
        return 1;
    }
    std::vector<std::uint8_t> bytes = *SensorDaemonWireCodec::encodeHello();
    const auto request = SensorDaemonWireCodec::encodeRequest(SensorDaemonRequest{7});
    bytes.insert(bytes.end(), request.begin(), request.end());
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);

    SensorDaemonFrameBuffer frames;
    std::size_t received = 0;
    bool greeted = false;
    while (true) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 10000) <= 0) {
            break;
        }
        std::uint8_t chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            break;  // closed (or reset by a close with our bytes unread)
        }
        received += static_cast<std::size_t>(got);
        frames.append(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(got)));
        auto next = frames.next();
        while (next && *next) {
            if ((*next)->type == SensorDaemonFrameType::hello) {
                greeted = true;
            } else if ((*next)->type == SensorDaemonFrameType::reply && greeted) {
                std::printf("served\n");
                return 0;
            }
            next = frames.next();
        }
    }
    std::printf(received == 0 ? "closed\n" : "partial\n");
    return 0;
}

int listenAs(const char* path, uid_t uid)
{
    const sockaddr_un address = addressOf(path);
    ::unlink(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path, 0666) != 0 || !becomeUser(uid) || ::listen(fd, 16) != 0) {
        std::printf("error %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (true) {
        ::pause();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: SocketPeer connect|listen SOCKET [--user UID]\n");
        return 2;
    }
    const std::string mode = argv[1];
    std::optional<uid_t> user;
    if (argc >= 5 && std::strcmp(argv[3], "--user") == 0) {
        user = static_cast<uid_t>(std::strtoul(argv[4], nullptr, 10));
    }
    if (mode == "connect") {
        if (user && !becomeUser(*user)) {
            std::printf("error %s\n", std::strerror(errno));
            return 1;
        }
        return connectAndAsk(argv[2]);
    }
    if (mode == "listen" && user) {
        return listenAs(argv[2], *user);
    }
    return 2;
}
