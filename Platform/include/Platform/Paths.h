#pragma once

// The user's folders, as the desktop conventions of this platform place them.
//
// applicationSupportDirectory()  $XDG_DATA_HOME, else ~/.local/share
// logsDirectory()                $XDG_STATE_HOME, else ~/.local/state
// temporaryDirectory()           $TMPDIR, else /tmp
// privateRuntimeDirectory()      $XDG_RUNTIME_DIR when it is private (below),
//                                else <temporary folder>/kelvane-<uid>
//
// A variable that is unset, empty or not an absolute path is ignored. Nothing
// is created here, but for the private runtime folder; callers make the
// folders they write into.

#include <filesystem>
#include <optional>

namespace platform::Paths {

std::filesystem::path homeDirectory();
std::filesystem::path applicationSupportDirectory();
std::filesystem::path logsDirectory();
std::filesystem::path temporaryDirectory();

// A folder for this user's sockets and other short-lived files that no other
// user can enter or change: a real folder (not a symbolic link) owned by the
// process's user, with no rights for its group or others. $XDG_RUNTIME_DIR
// when it is one; otherwise "kelvane-<uid>" in the temporary folder, made
// (mode 0700) when missing. Nothing when neither is private: a folder of that
// name that another user made first, or one whose mode lets others in, is
// never used.
std::optional<std::filesystem::path> privateRuntimeDirectory();

}  // namespace platform::Paths
