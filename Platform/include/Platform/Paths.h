#pragma once

// The user's folders, as the desktop conventions of this platform place them.
//
// applicationSupportDirectory()  $XDG_DATA_HOME, else ~/.local/share
// logsDirectory()                $XDG_STATE_HOME, else ~/.local/state
// temporaryDirectory()           $TMPDIR, else /tmp
// privateRuntimeDirectory()      $XDG_RUNTIME_DIR when it is private (below),
//                                else <temporary folder>/kelvane-<uid>, else
//                                a private folder of a random name there
//
// A variable that is unset, empty or not an absolute path is ignored. Nothing
// is created here, but for the private runtime folder and its record; callers
// make the folders they write into.

#include <filesystem>
#include <optional>
#include <string>

namespace platform::Paths {

std::filesystem::path homeDirectory();
std::filesystem::path applicationSupportDirectory();
std::filesystem::path logsDirectory();
std::filesystem::path temporaryDirectory();

// A folder for this user's sockets and other short-lived files that no other
// user can enter or change: a real folder (not a symbolic link) owned by the
// process's user, with no rights for its group or others.
struct PrivateRuntimeFolder {
    std::optional<std::filesystem::path> folder;  // none: no private folder at all
    // For the log, when the folder is not the usual one: why
    // <temporary folder>/kelvane-<uid> was not used and what was used
    // instead, or why there is none. Empty otherwise.
    std::string note;
};

// $XDG_RUNTIME_DIR when it is private. Otherwise "kelvane-<uid>" in the
// temporary folder, made (mode 0700) when missing, unless a launch before
// had to make another folder (below). A folder of that name that another
// user made first, a link in its place, or one whose mode lets others in is
// never used: a folder with a random name is made in the temporary folder
// instead (mode 0700, "kelvane-<uid>.XXXXXX", which nobody can make first)
// and recorded in runtimeFolderRecord(), and every later launch uses the
// recorded one for as long as it stays private. Nothing only when no such
// folder can be made or recorded.
PrivateRuntimeFolder privateRuntimeDirectory();

// Where the folder made in place of "kelvane-<uid>" is recorded: in the
// user's own state folder (logsDirectory()/Kelvane/runtime-folder).
std::filesystem::path runtimeFolderRecord();

}  // namespace platform::Paths
