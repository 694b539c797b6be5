#pragma once

// Files written whole or not at all.
//
// The bytes go to a new temporary file beside the target, created with
// O_EXCL | O_NOFOLLOW (so a link planted at its name is never followed), are
// flushed to the disk, and the temporary is renamed over the target (which
// replaces a link at the target's name rather than writing through it); the
// folder is flushed last so that the new name survives a crash. Every write,
// the flush and the close are checked before anything is renamed: on any
// failure (a full disk among them) the temporary is removed and the target is
// left as it was. Safe for a root program writing into a folder that others
// can write to.
//
// A temporary is held (an flock) by its writer from its making until it is
// renamed or removed. A process that ends in between, killed or crashed,
// leaves it unheld: removeAbandonedTemporaries() tidies those.
//
// A file the user chose (an export) is written with writeChosenFile(), which
// follows the user's own links at the chosen name and keeps an existing
// file's permissions.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Base/Error.h"
#include "Base/UniqueFd.h"

namespace base {

struct AtomicWriteOptions {
    // Permissions of the new file, before the process's umask.
    mode_t mode = 0644;
    // Flush the file and its folder to the disk. Off only for files that
    // live in memory-backed folders and are rewritten many times a second.
    bool durable = true;
    // Permissions, owner and group to give the new file as they are, the
    // umask aside: those of the file it replaces. The owner and group only
    // where the process may give them.
    struct Kept {
        mode_t permissions;
        uid_t owner;
        gid_t group;
    };
    std::optional<Kept> keep;
};

// A file being written: its bytes go to a temporary of the folder, which is
// then put under its name. The folder descriptor is borrowed and must stay
// open while the StagedFile lives; a temporary never placed is removed.
class StagedFile {
public:
    explicit StagedFile(int directoryFd, AtomicWriteOptions options = {});
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Writes `bytes` to a new temporary file, flushes and closes it.
    std::optional<Error> write(std::string_view bytes);
    // Renames the written temporary over `name` (one plain path component).
    std::optional<Error> replace(std::string_view name);
    // Puts the written temporary under `name` only when no file has that
    // name: a hard link, or, on file systems without hard links, the name
    // created exclusively and then replaced. EEXIST when the name is taken;
    // the temporary stays for the next name.
    std::optional<Error> placeNew(std::string_view name);

private:
    void removeTemporary();
    // Done once the temporary stands under its name (`linked`: as a second link).
    std::optional<Error> placed(bool linked);

    int directoryFd_;
    AtomicWriteOptions options_;
    std::string temporary_;
    UniqueFd hold_;  // the temporary, open and held while it lives
    bool written_ = false;
    bool linksWork_ = true;
};

// Writes `bytes` as the file `name` of the opened folder `directoryFd`.
// `name` must be one plain path component.
std::optional<Error> writeFileAtomically(int directoryFd, std::string_view name, std::string_view bytes,
                                         AtomicWriteOptions options = {});
// The same for a path: its folder is opened first (following links in the
// folder's own path, never in the file's name).
std::optional<Error> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                         AtomicWriteOptions options = {});

// Writes `bytes` as the file a user chose to write, such as an export. The
// path is walked a component at a time, each folder held as it is passed, and
// its symbolic links are followed (link after link, as opening it would be)
// where the kernel's protection of shared folders would let this process
// follow them, whatever the machine's setting: in a folder that is sticky and
// writable by others (a shared folder, as /tmp) only a link of the process's
// own user or of the folder's owner. There also a link that leads nowhere
// makes no file, and an existing file of another user is not replaced. Those
// refusals are EACCES with a message that names the entry. The file the walk
// ends at is replaced atomically as above, through a temporary beside it. A
// file that exists keeps its permissions (and, where the process may, its
// owner and group); a new one gets `newFileMode` less the umask. An existing
// target that is no regular file is refused (EINVAL).
std::optional<Error> writeChosenFile(const std::filesystem::path& path, std::string_view bytes,
                                     mode_t newFileMode = 0666);

// Removes the temporaries that writes into the folder left when their process
// ended before them: hidden files named as this writer names its temporaries,
// regular, and held by no one. The count removed. For folders of one user's
// own; a temporary whose writer still runs is never removed.
int removeAbandonedTemporaries(int directoryFd);
int removeAbandonedTemporaries(const std::filesystem::path& folder);

// Flushes a folder's entries to the disk.
bool syncDirectory(int directoryFd);

}  // namespace base
