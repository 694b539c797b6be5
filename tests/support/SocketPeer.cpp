// A process on the other end of the daemon's socket, for tests that need one
// that is not the test itself.
//
//   SocketPeer connect SOCKET [--user UID]
//     Connects (as the user, when given), sends the hello and one request,
//     reads until the daemon closes or answers, and prints "served" (the
//     daemon greeted and answered), "closed" (it closed without sending a
//     byte) or "partial" (anything else).
//
//   SocketPeer connect-on-signal SOCKET
//     Prints "ready", waits for SIGUSR1, then does what connect does.
//
//   SocketPeer hold SOCKET COUNT [--user UID]
//     Opens COUNT connections (as the user, when given) and says hello on
//     each, prints "held N" with the number of them the daemon greeted, and
//     keeps them all open until it is ended: a client that takes connections
//     and never lets go.
//
//   SocketPeer listen SOCKET --user UID
//     Binds the socket, becomes the user, listens, prints "ready" and waits
//     for a signal: a service that does not run as root.
//
//   SocketPeer flood SOCKET SECONDS [--user UID]
//     Prints "flooding", then connects and closes at once, as fast as it
//     can, for SECONDS (as the user, when given), and prints "flooded N"
//     with the number of tries that connected or found the queue full: a
//     local user hammering the socket.

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Telemox/SensorDaemonWireCodec.h"

using telemox::SensorDaemonFrameBuffer;
using telemox::SensorDaemonFrameType;
using telemox::SensorDaemonRequest;
using telemox::SensorDaemonWireCodec;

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

int connectTo(const char* path)
{
    const sockaddr_un address = addressOf(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Waits (at most ten seconds for each read) for the next whole frame on the
// connection: its type, or nothing when the connection closed (or was reset
// by a close with our bytes unread), broke or stayed silent.
std::optional<SensorDaemonFrameType> nextFrame(int fd, SensorDaemonFrameBuffer& frames, std::size_t& received)
{
    while (true) {
        const auto next = frames.next();
        if (!next) {
            return std::nullopt;
        }
        if (*next) {
            return (*next)->type;
        }
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 10000) <= 0) {
            return std::nullopt;
        }
        std::uint8_t chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return std::nullopt;
        }
        received += static_cast<std::size_t>(got);
        frames.append(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(got)));
    }
}

int connectAndAsk(const char* path)
{
    const int fd = connectTo(path);
    if (fd < 0) {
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
    while (const auto type = nextFrame(fd, frames, received)) {
        if (*type == SensorDaemonFrameType::hello) {
            greeted = true;
        } else if (*type == SensorDaemonFrameType::reply && greeted) {
            std::printf("served\n");
            return 0;
        }
    }
    std::printf(received == 0 ? "closed\n" : "partial\n");
    return 0;
}

int holdConnections(const char* path, unsigned long count)
{
    const std::vector<std::uint8_t> hello = *SensorDaemonWireCodec::encodeHello();
    std::vector<int> connections;
    for (unsigned long i = 0; i < count; ++i) {
        const int fd = connectTo(path);
        if (fd < 0) {
            std::printf("error %s\n", std::strerror(errno));
            return 1;
        }
        ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        connections.push_back(fd);
    }
    // Each connection is either greeted or closed unread.
    std::size_t greeted = 0;
    for (const int fd : connections) {
        SensorDaemonFrameBuffer frames;
        std::size_t received = 0;
        greeted += nextFrame(fd, frames, received) == SensorDaemonFrameType::hello ? 1 : 0;
    }
    std::printf("held %zu\n", greeted);
    std::fflush(stdout);
    while (true) {
        ::pause();
    }
}

int flood(const char* path, int seconds)
{
    std::printf("flooding\n");
    std::fflush(stdout);
    const sockaddr_un address = addressOf(path);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    unsigned long tries = 0;
    while (std::chrono::steady_clock::now() < end) {
        // Without waiting: a full queue fails at once and is tried again.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN) {
            ++tries;
        }
        ::close(fd);
    }
    std::printf("flooded %lu\n", tries);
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
        std::fprintf(stderr, "usage: SocketPeer connect|hold|flood|listen SOCKET [COUNT|SECONDS] [--user UID]\n");
        return 2;
    }
    const std::string mode = argv[1];
    unsigned long count = 0;
    int options = 3;
    if (mode == "hold" || mode == "flood") {
        if (argc < 4) {
            return 2;
        }
        count = std::strtoul(argv[3], nullptr, 10);
        options = 4;
    }
    std::optional<uid_t> user;
    if (argc >= options + 2 && std::strcmp(argv[options], "--user") == 0) {
        user = static_cast<uid_t>(std::strtoul(argv[options + 1], nullptr, 10));
    }
    if (mode == "hold" || mode == "flood") {
        if (user && !becomeUser(*user)) {
            std::printf("error %s\n", std::strerror(errno));
            return 1;
        }
        return mode == "hold" ? holdConnections(argv[2], count) : flood(argv[2], static_cast<int>(count));
    }
    if (mode == "connect-on-signal") {
        sigset_t usr1;
        ::sigemptyset(&usr1);
        ::sigaddset(&usr1, SIGUSR1);
        ::sigprocmask(SIG_BLOCK, &usr1, nullptr);
        std::printf("ready\n");
        std::fflush(stdout);
        int received = 0;
        ::sigwait(&usr1, &received);
        return connectAndAsk(argv[2]);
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
