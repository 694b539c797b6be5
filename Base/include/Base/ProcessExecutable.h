#pragma once

// Which executable a process runs, as the kernel names it: /proc/<pid>/exe
// read as a link, never followed or opened, so that no call reaches the file
// system the executable came from (which its owner may have made to hang).
// The name counts only where only the system's administrator arranges the
// files: a process that sees them as the caller does, or as the system's
// first process does (the caller may be a service run in a namespace of its
// own); a process of any other mount namespace, which its user may have made,
// has none here.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace base {

// The real path of the process's executable; nothing when it cannot be read,
// or the process runs in a mount namespace other than those above. A file replaced or removed
// since it was started ends in " (deleted)".
std::optional<std::string> executableOf(pid_t pid);

// Whether the process runs exactly that executable (a real path: see
// realExecutablePath), still linked at that path.
bool runsExecutable(pid_t pid, const std::filesystem::path& executable);

// The path with its links resolved, as the kernel names executables; the
// path itself when it cannot be resolved.
std::filesystem::path realExecutablePath(const std::filesystem::path& path);

}  // namespace base
