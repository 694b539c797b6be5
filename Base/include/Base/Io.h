#pragma once

// System calls on descriptors that carry on across signals (EINTR) and across
// short transfers, so that callers see only the real outcome. Failures leave
// errno as the system set it.

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Base/UniqueFd.h"

namespace base {

// One read of at most `size` bytes: the count read (0 at the end), or -1.
ssize_t readSome(int fd, void* buffer, std::size_t size);
// One write of at most `size` bytes: the count written, or -1 (EAGAIN on a
// full non-blocking descriptor).
ssize_t writeSome(int fd, const void* buffer, std::size_t size);

// Writes every byte, however many writes that takes. False on the first
// failure (errno says why; a non-blocking descriptor that fills reports EAGAIN).
bool writeAll(int fd, std::string_view bytes);

// Reads until the end or until `maxBytes` have come, whichever is first.
// Nothing when a read fails (errno says why). A caller that must tell "longer
// than the limit" from "exactly the limit" asks for one byte more.
std::optional<std::string> readUpTo(int fd, std::size_t maxBytes);

// openat(2) with O_CLOEXEC added, retried across signals.
UniqueFd openAt(int directoryFd, const char* name, int flags, mode_t mode = 0);
// open(2) with O_NOFOLLOW and O_CLOEXEC added: fails (ELOOP) where the last
// component of `path` is a symbolic link.
UniqueFd openNoFollow(const std::filesystem::path& path, int flags, mode_t mode = 0);
// Opens a folder for the *at calls (O_NOFOLLOW in `extraFlags` refuses a
// link as its last component).
UniqueFd openDirectory(const std::filesystem::path& path, int extraFlags = 0);

// poll(2) that waits out the whole time-out across signals (a negative
// time-out waits for ever): the count of ready entries, 0 at the time-out, or -1.
int pollFor(pollfd* entries, nfds_t count, int timeoutMs);

// waitpid(2) retried across signals.
pid_t waitForChild(pid_t pid, int* status, int options = 0);

}  // namespace base
