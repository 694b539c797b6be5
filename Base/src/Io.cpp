/*
 * Wraps the read, write, open, poll and wait system calls so that a signal arriving mid-call
 * repeats the call instead of surfacing as EINTR. The looping reader and writer build on the
 * single-call wrappers, and the openers all go through openAt, which adds O_CLOEXEC. Other
 * failures reach the caller with the reason in errno.
 */
#include "Base/Io.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace base {

ssize_t readSome(int fd, void* buffer, std::size_t size)
{
    ssize_t got = 0;
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

ssize_t writeSome(int fd, const void* buffer, std::size_t size)
{
    ssize_t sent = 0;
    do {
        sent = ::write(fd, buffer, size);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

// On false, part of the bytes may already be written, and the caller is not told how many. A
// forked child calls this before exec, so it must stay free of allocation and locks.
bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = writeSome(fd, bytes.data(), bytes.size());
        if (sent < 0) {
            return false;
        }
        if (sent == 0) {
            // A write that moves nothing would repeat for ever.
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Stopping at maxBytes looks the same as reaching the end of the input. With maxBytes 20000 and
// full reads, the loop asks for 16384 bytes, then 3616. An error discards what was read so far.
std::optional<std::string> readUpTo(int fd, std::size_t maxBytes)
{
    std::string bytes;
    char buffer[16384];
    while (bytes.size() < maxBytes) {
        const std::size_t want = std::min(sizeof buffer, maxBytes - bytes.size());
        const ssize_t got = readSome(fd, buffer, want);
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

UniqueFd openAt(int directoryFd, const char* name, int flags, mode_t mode)
{
    int fd = -1;
    do {
        fd = ::openat(directoryFd, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

UniqueFd openNoFollow(const std::filesystem::path& path, int flags, mode_t mode)
{
    return openAt(AT_FDCWD, path.c_str(), flags | O_NOFOLLOW, mode);
}

UniqueFd openDirectory(const std::filesystem::path& path, int extraFlags)
{
    return openAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | extraFlags);
}

int pollFor(pollfd* entries, nfds_t count, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int left = timeoutMs;
    for (;;) {
        const int ready = ::poll(entries, count, left);
        if (ready >= 0 || errno != EINTR) {
            return ready;
        }
        // A negative timeout keeps waiting without limit. Otherwise only the time left is waited,
        // rounded up: 0.4 ms becomes 1, since 0 would end the wait early.
        if (timeoutMs >= 0) {
            const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = remaining > 0 ? static_cast<int>(remaining) : 0;
        }
    }
}

pid_t waitForChild(pid_t pid, int* status, int options)
{
    pid_t result = -1;
    do {
        result = ::waitpid(pid, status, options);
    } while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace base
