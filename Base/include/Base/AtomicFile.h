#pragma once

// Files written whole or not at all.
//
// The bytes go to a new temporary file beside the target, created with
// O_EXCL | O_NOFOLLOW (so a link planted at its name is never followed), are
// flushed to the disk, and the temporary is renamed over the target (which
// replaces a link at the target's name rather than writing through it); the
// folder is flushed last so that the new name survives a crash. On any
// failure the temporary is removed and the target is left as it was. Safe
// for a root program writing into a folder that others can write to.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Base/Error.h"

namespace base {

struct AtomicWriteOptions {
    // Permissions of the new file, before the process's umask.
    mode_t mode = 0644;
    // Flush the file and its folder to the disk. Off only for files that
    // live in memory-backed folders and are rewritten many times a second.
    bool durable = true;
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

// Flushes a folder's entries to the disk.
bool syncDirectory(int directoryFd);

}  // namespace base
