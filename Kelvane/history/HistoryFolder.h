#pragma once

// Reading the results folder safely. Only regular files are read, never
// through a symbolic link, never blocking on a FIFO or a device, and never
// more than maximumStoredFileBytes of one file: the folder is the user's, and
// anything can be put in it.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base/UniqueFd.h"

namespace HistoryFolder {

// A stored test of an hour is a few MiB; far larger is not a stored test.
inline constexpr std::size_t maximumStoredFileBytes = std::size_t{64} << 20;

// What identifies one version of a file in the folder: when all of it is
// unchanged, so is the file's content.
struct FileKey {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FileKey&, const FileKey&) = default;
};

FileKey keyOf(std::string name, const struct stat& status);

// The regular files of the opened folder whose names end ".json" and do not
// begin with ".", in the order the folder lists them. Links, sub-folders,
// FIFOs and devices are left out. Empty when the folder cannot be read.
std::vector<FileKey> storedFiles(int directoryFd);

// The whole content of an opened file and its key, when it is a regular file
// of at most maximumStoredFileBytes that reads to the end. The descriptor
// should have been opened with O_NONBLOCK | O_NOFOLLOW.
struct FileContent {
    std::string bytes;
    struct stat status {};
};
std::optional<FileContent> readRegularFile(const base::UniqueFd& file);

// Opens a file of the folder for reading (no link followed, no blocking open).
base::UniqueFd openInFolder(int directoryFd, const std::string& name);
// The same for a path: a link as the path's last part is not followed.
base::UniqueFd openPath(const std::string& path);

}  // namespace HistoryFolder
