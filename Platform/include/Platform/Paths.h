#pragma once

// The user's folders, as the desktop conventions of this platform place them.
//
// applicationSupportDirectory()  $XDG_DATA_HOME, else ~/.local/share
// logsDirectory()                $XDG_STATE_HOME, else ~/.local/state
// runtimeDirectory()             $XDG_RUNTIME_DIR, else /dev/shm
// temporaryDirectory()           $TMPDIR, else /tmp
//
// A variable that is unset, empty or not an absolute path is ignored. Nothing
// is created here; callers make the folders they write into.

#include <filesystem>

namespace platform::Paths {

std::filesystem::path homeDirectory();
std::filesystem::path applicationSupportDirectory();
std::filesystem::path logsDirectory();
std::filesystem::path runtimeDirectory();
std::filesystem::path temporaryDirectory();

}  // namespace platform::Paths
