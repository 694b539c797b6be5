#pragma once

// Which executable a process runs, as the kernel names it: /proc/<pid>/exe
// read as a link, never followed or opened, so that no call reaches the file
// system the executable came from (which its owner may have made to hang).
// The name counts only in the caller's own view of the files: a process of
// another mount namespace has none here.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace base {

// The real path of the process's executable; nothing when it cannot be read,
// or the process runs in another mount namespace. A file replaced or removed
// since it was started ends in " (deleted)".
std::optional<std::string> executableOf(pid_t pid);

// Whether the process runs exactly that executable (a real path: see
// realExecutablePath), still linked at that path.
bool runsExecutable(pid_t pid, const std::filesystem::path& executable);

// The path with its links resolved, as the kernel names executables; the
// path itself when it cannot be resolved.
std::filesystem::path realExecutablePath(const std::filesystem::path& path);

}  // namespace base
