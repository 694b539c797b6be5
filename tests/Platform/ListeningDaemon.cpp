// A daemon for the approval helper's tests: listens on the socket named on
// its command line, accepts and closes connections, and ends on SIGTERM,
// removing its socket.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(argv[1]);
    if (length >= sizeof address.sun_path) {
        return 2;
    }
    std::memcpy(address.sun_path, argv[1], length);  // the zeroed rest ends the path
    ::unlink(argv[1]);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0) {
        return 1;
    }
    for (;;) {
        const timespec tick{0, 20L * 1000 * 1000};
        siginfo_t info;
        if (::sigtimedwait(&signals, &info, &tick) == SIGTERM) {
            break;
        }
        while (true) {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0) {
                break;
            }
            ::close(connection);
        }
    }
    ::unlink(argv[1]);
    return 0;
}
