#include "history/HistoryFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "Base/Io.h"

namespace HistoryFolder {

namespace {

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
    static_cast<void>(listingFd.release());
    while (const dirent* entry = readdir(listing.get())) {
        std::string name = entry->d_name;
        if (!isStoredTestName(name)) {
            continue;
        }
        struct stat status {};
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
    if (fstat(file.get(), &content.status) != 0 || !S_ISREG(content.status.st_mode)
        || static_cast<std::uint64_t>(content.status.st_size) > maximumStoredFileBytes) {
        return std::nullopt;
    }
    auto bytes = base::readUpTo(file.get(), maximumStoredFileBytes + 1);
    if (!bytes || bytes->size() > maximumStoredFileBytes) {
        return std::nullopt;  // unreadable, or grew past the limit while read
    }
    content.bytes = std::move(*bytes);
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
