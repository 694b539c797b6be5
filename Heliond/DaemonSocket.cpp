/*
 * Obtains the daemon's listening socket by adopting descriptor 3 or by binding a path, and takes
 * the file lock that has to be held before binding. Both path-based steps first run the same
 * folder check, which keeps other users from swapping the files inside. Failures return a text in
 * problem and no usable descriptor. Descriptors travel in UniqueFd, so an early return closes
 * whatever was opened up to then.
 */
#include "DaemonSocket.h"
#include "Base/Error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace heliond {

namespace {

constexpr int firstHandedOverFd = 3;
constexpr int listenBacklog = 65535;  // the kernel caps it at net.core.somaxconn

// The whole text must be one decimal number in range: "12" gives 12, while "", "12x", " 12" and
// "+12" give nothing, just like an unset variable.
std::optional<long> numberFromEnvironment(const char* name)
{
    const char* text = std::getenv(name);
    if (!text) {
        return std::nullopt;
    }
    const std::string_view view(text);
    long value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size()) {
        return std::nullopt;
    }
    return value;
}

std::string describe(std::string_view what, int error)
{
    return std::string(what) + ": " + base::errorText(error);
}

// SO_ACCEPTCONN is 1 only after listen(), so a socket that is merely bound, or already connected,
// is refused.
bool isListeningUnixStream(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) {
        return false;
    }
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0 || value != AF_UNIX) {
        return false;
    }
    // getsockopt overwrites the length with the size it returned, so it is set anew before each
    // call.
    length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != SOCK_STREAM) {
        return false;
    }
    length = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) == 0 && value == 1;
}

}  // namespace

DaemonSocketResult takeHandedOverSocket()
{
    // Both numbers are parsed before the variables are removed, as unsetenv may invalidate the
    // text getenv returned.
    const std::optional<long> pid = numberFromEnvironment("LISTEN_PID");
    const std::optional<long> count = numberFromEnvironment("LISTEN_FDS");
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    // Variables inherited from another process carry its id; descriptor 3 is then not a
    // handed-over one and stays untouched.
    if (!pid || !count || *pid != ::getpid() || *count < 1) {
        return {};
    }
    // Keep the first; no other handed-over descriptor is used or passed on.
    for (long fd = firstHandedOverFd + 1; fd < firstHandedOverFd + *count && fd < 1024; ++fd) {
        ::close(static_cast<int>(fd));
    }
    // Owned from here on, so each failing return below also closes descriptor 3.
    base::UniqueFd fd(firstHandedOverFd);
    if (!isListeningUnixStream(fd.get())) {
        return {.problem = "the handed-over descriptor is not a listening Unix stream socket"};
    }
    if (::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0) {
        return {.problem = describe("cannot set close-on-exec on the handed-over socket", errno)};
    }
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return {.problem = describe("cannot make the handed-over socket non-blocking", errno)};
    }
    return {.socket = DaemonSocket{std::move(fd), true}};
}

std::string prepareDaemonFolder(const std::filesystem::path& folder)
{
    // Makes the last level only; a missing parent is an error. EEXIST says nothing about what is
    // there, so the checks below also cover an existing entry.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        return describe("cannot make " + folder.native(), errno);
    }
    // lstat does not follow a link, so a symbolic link to a proper folder fails the folder test.
    struct stat folderStatus {};
    if (::lstat(folder.c_str(), &folderStatus) != 0) {
        return describe("cannot read " + folder.native(), errno);
    }
    // For example, 0755 and 0700 pass, while 0775 is refused for its group write bit.
    if (!S_ISDIR(folderStatus.st_mode) || folderStatus.st_uid != ::geteuid() ||
        (folderStatus.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return folder.native() + " must be a folder of the daemon's user that no one else may write";
    }
    return {};
}

DaemonLockResult lockDaemon(const std::filesystem::path& path)
{
    if (std::string problem = prepareDaemonFolder(path.parent_path()); !problem.empty()) {
        return {.problem = std::move(problem)};
    }
    // O_NOFOLLOW makes a symbolic link at the path fail instead of creating or locking its target.
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        return {.problem = describe("cannot open " + path.native(), errno)};
    }
    // Checked through the open descriptor, so the file examined is the very one that gets locked.
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        return {.problem = path.native() + " is not a lock file of the daemon's user"};
    }
    // Without waiting, so never interrupted by a signal.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return {.heldElsewhere = true, .problem = "another daemon holds " + path.native()};
        }
        return {.problem = describe("cannot lock " + path.native(), errno)};
    }
    // The lock file is left in place on release: a new file at the same path would have its own
    // lock, and two daemons could each hold one.
    return {.fd = std::move(fd)};
}

DaemonSocketResult bindDaemonSocket(const std::filesystem::path& path, mode_t mode, std::optional<gid_t> group)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The terminating null must fit too: with a 108-byte sun_path the longest path is 107 bytes.
    if (text.empty() || text.size() >= sizeof address.sun_path || !path.is_absolute()) {
        return {.problem = "the socket path must be absolute and shorter than " +
                           std::to_string(sizeof address.sun_path) + " bytes"};
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);

    if (std::string problem = prepareDaemonFolder(path.parent_path()); !problem.empty()) {
        return {.problem = std::move(problem)};
    }

    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            return {.problem = path.native() + " exists and is not a socket"};
        }
        // bind fails on an existing path even when nobody listens there. A live socket looks the
        // same as a stale one here, hence the need for the lock.
        if (::unlink(path.c_str()) != 0) {
            return {.problem = describe("cannot remove the stale socket " + path.native(), errno)};
        }
    }

    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        return {.problem = describe("cannot make a socket", errno)};
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return {.problem = describe("cannot bind " + path.native(), errno)};
    }
    // The umask may have narrowed the mode bind gave the file. Mode and group are set before
    // listen, while connections are still refused.
    if (::chmod(path.c_str(), mode) != 0) {
        return {.problem = describe("cannot set the mode of " + path.native(), errno)};
    }
    if (group && ::chown(path.c_str(), static_cast<uid_t>(-1), *group) != 0) {
        return {.problem = describe("cannot set the group of " + path.native(), errno)};
    }
    // As long a queue as the system allows: a burst of connections that come
    // and go must not fill it before the daemon's next turn.
    if (::listen(fd.get(), listenBacklog) != 0) {
        return {.problem = describe("cannot listen on " + path.native(), errno)};
    }
    return {.socket = DaemonSocket{std::move(fd), false}};
}

}  // namespace heliond
