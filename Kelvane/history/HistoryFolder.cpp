/*
 * Lists the stored tests of an opened folder and reads single files from it. storedFiles() sifts
 * the entries by name and then by file type, and keyOf() turns a file's status into the key that
 * tells its versions apart. To read a file, a caller opens it with openInFolder() or openPath()
 * and passes the descriptor to readRegularFile(), which checks type and size on the open file, so
 * a name that is replaced in the meantime does not matter.
 */
#include "history/HistoryFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "Base/Io.h"

namespace HistoryFolder {

namespace {

// O_NOCTTY keeps a terminal device found under the name from becoming the controlling terminal of
// the process.
constexpr int readFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;

std::int64_t nanoseconds(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

bool isStoredTestName(const std::string& name)
{
    constexpr std::string_view extension = ".json";
    return !name.starts_with('.') && name.size() > extension.size() && name.ends_with(extension);
}

}  // namespace

FileKey keyOf(std::string name, const struct stat& status)
{
    return FileKey{
        .name = std::move(name),
        .size = static_cast<std::uint64_t>(status.st_size),
        .modifiedNs = nanoseconds(status.st_mtim),
        .changedNs = nanoseconds(status.st_ctim),
        .inode = static_cast<std::uint64_t>(status.st_ino),
    };
}

std::vector<FileKey> storedFiles(int directoryFd)
{
    std::vector<FileKey> files;
    // The listing gets a descriptor of its own, which closedir() closes.
    base::UniqueFd listingFd = base::openAt(directoryFd, ".", O_RDONLY | O_DIRECTORY);
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(listingFd ? fdopendir(listingFd.get()) : nullptr, closedir);
    if (!listing) {
        return files;
    }
    // From here on the stream owns the descriptor. Without the release it would be closed twice;
    // when fdopendir() fails, this line is not reached and listingFd still closes it.
    static_cast<void>(listingFd.release());
    while (const dirent* entry = readdir(listing.get())) {
        std::string name = entry->d_name;
        if (!isStoredTestName(name)) {
            continue;
        }
        struct stat status {};
        // An entry that was removed after readdir() named it fails here and is skipped.
        if (fstatat(directoryFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        files.push_back(keyOf(std::move(name), status));
    }
    return files;
}

std::optional<FileContent> readRegularFile(const base::UniqueFd& file)
{
    if (!file) {
        return std::nullopt;
    }
    FileContent content;
    if (fstat(file.get(), &content.status) != 0 || !S_ISREG(content.status.st_mode) ||
        static_cast<std::uint64_t>(content.status.st_size) > maximumStoredFileBytes) {
        return std::nullopt;
    }
    // One buffer of the size the file has, and a byte more to notice one that
    // grows while it is read: a buffer grown chunk by chunk is copied and
    // faulted in again at every doubling (a stored test is megabytes).
    std::string& bytes = content.bytes;
    // For a file of 1000 bytes the buffer has 1001. If the reads stop at 1000, the file has ended;
    // if all 1001 are filled, it has grown and the rest is read below.
    bytes.resize(static_cast<std::size_t>(content.status.st_size) + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = base::readSome(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    if (filled == bytes.size()) {
        // The size check above keeps filled at or below the limit plus one, so the subtraction
        // cannot wrap. The one byte allowed beyond the limit lets the next test notice a file that
        // is too large.
        const auto rest = base::readUpTo(file.get(), maximumStoredFileBytes + 1 - filled);
        if (!rest) {
            return std::nullopt;
        }
        bytes.append(*rest);
        filled = bytes.size();
    }
    if (filled > maximumStoredFileBytes) {
        return std::nullopt;  // grew past the limit while read
    }
    bytes.resize(filled);
    // The status dates from before the reading, so its size can differ from the number of bytes
    // when the file changed meanwhile.
    return content;
}

base::UniqueFd openInFolder(int directoryFd, const std::string& name)
{
    return base::openAt(directoryFd, name.c_str(), readFlags);
}

base::UniqueFd openPath(const std::string& path)
{
    return base::openNoFollow(path, readFlags);
}

}  // namespace HistoryFolder
