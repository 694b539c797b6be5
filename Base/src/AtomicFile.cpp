#include "Base/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdint>
#include <memory>
#include <system_error>
#include <variant>
#include <vector>

#include "Base/Io.h"
#include "Base/UniqueFd.h"
#include "TemporaryName.h"

namespace base {
namespace {

// Temporaries that cannot be created under fresh names this often are not
// going to be: something else is wrong with the folder.
constexpr int kTemporaryAttempts = 64;

bool isPlainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The temporaries' names: the prefix and 12 characters of the alphabet.
constexpr std::string_view kTemporaryPrefix = ".tmp-";
constexpr std::string_view kTemporaryAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTemporaryNoiseLength = 12;
// The most links followed to a chosen file, as the kernel's own limit.
constexpr int kMaxLinksFollowed = 40;

bool isTemporaryName(std::string_view name)
{
    if (!name.starts_with(kTemporaryPrefix) || name.size() != kTemporaryPrefix.size() + kTemporaryNoiseLength) {
        return false;
    }
    name.remove_prefix(kTemporaryPrefix.size());
    return name.find_first_not_of(kTemporaryAlphabet) == std::string_view::npos;
}

// A hidden name no one can guess ahead of time.
std::string randomTemporaryName()
{
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t noise = 0;
    if (::getrandom(&noise, sizeof noise, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof noise)) {
        noise = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                (static_cast<std::uint64_t>(::getpid()) << 40);
    }
    noise ^= counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL;
    std::string name(kTemporaryPrefix);
    for (std::size_t i = 0; i < kTemporaryNoiseLength; ++i) {
        name.push_back(kTemporaryAlphabet[noise % kTemporaryAlphabet.size()]);
        noise /= kTemporaryAlphabet.size();
    }
    return name;
}

// A folder where anyone may make entries but each may remove only their own
// (sticky and writable by the group or by everyone, as /tmp): there another
// user can plant a link or a file at any name that is still free.
bool isSharedFolder(const struct stat& folder)
{
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether an entry of a shared folder may be trusted by this process: its
// own, or the folder owner's (the rule the kernel applies to links and to
// files it is asked to create in such folders when its protection is on).
bool isTrustedEntry(const struct stat& folder, const struct stat& entry)
{
    const uid_t self = ::geteuid();
    return entry.st_uid == self || entry.st_uid == folder.st_uid;
}

Error refused(const std::string& reason)
{
    return Error{kPosixErrorDomain, EACCES, reason};
}

bool isProcessFileSystem(int folderFd)
{
    struct statfs system {};
    return ::fstatfs(folderFd, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

// Where a file the user chose lies: its folder, held open, and its name in it.
struct ChosenPlace {
    UniqueFd folder;
    std::string name;
    // A link was followed through a shared folder on the way.
    bool linkedThroughSharedFolder = false;
};

// Walks a path a component at a time from a held folder, as the kernel would,
// but follows a link only where the kernel's protection of shared folders
// would let this process follow it, whatever the machine's setting: in a
// shared folder only a link of its own or of the folder's owner. Holding each
// folder as it goes, nothing another user renames afterwards changes where
// the walk ends.
class ChosenWalk {
public:
    std::variant<ChosenPlace, Error> run(const std::string& path)
    {
        if (path.empty()) {
            return posixError(ENOENT);
        }
        if (auto failure = startAt(path)) {
            return std::move(*failure);
        }
        queue(path);
        while (!pending_.empty()) {
            std::string component = std::move(pending_.back());
            pending_.pop_back();
            const bool last = pending_.empty();
            if (component.empty() || component == "." || component == "..") {
                if (last) {
                    return posixError(EINVAL);  // a folder, not a file
                }
                if (auto failure = component == ".." ? enter("..", 0) : std::nullopt) {
                    return std::move(*failure);
                }
                continue;
            }
            struct stat entry {};
            const bool exists = ::fstatat(place_.folder.get(), component.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
            if (!exists && (errno != ENOENT || !last)) {
                return posixError(errno);
            }
            std::optional<Error> failure;
            if (exists && S_ISLNK(entry.st_mode) && !last && isProcessFileSystem(place_.folder.get())) {
                // The process file system's links (/proc/<pid>/root, .../cwd, .../fd/<n>) lead to the
                // object itself, which their text does not name: the kernel follows them.
                failure = enter(component.c_str(), 0);
            } else if (exists && S_ISLNK(entry.st_mode)) {
                failure = follow(component, entry);
            } else if (last) {
                place_.name = std::move(component);
                return std::move(place_);
            } else {
                // O_NOFOLLOW: a folder replaced by a link since it was looked at is not entered.
                failure = enter(component.c_str(), O_NOFOLLOW);
            }
            if (failure) {
                return std::move(*failure);
            }
        }
        return posixError(EINVAL);
    }

private:
    // The folder a path starts from: the root for an absolute one.
    std::optional<Error> startAt(const std::string& path)
    {
        place_.folder = openAt(AT_FDCWD, path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY);
        return place_.folder ? std::nullopt : std::optional(posixError(errno));
    }

    // Puts the path's components before those still to walk.
    void queue(const std::string& path)
    {
        std::vector<std::string> components;
        std::size_t start = 0;
        while (start <= path.size()) {
            const std::size_t end = std::min(path.find('/', start), path.size());
            components.emplace_back(path.substr(start, end - start));
            start = end + 1;
        }
        pending_.insert(pending_.end(), components.rbegin(), components.rend());
    }

    std::optional<Error> enter(const char* name, int flags)
    {
        UniqueFd next = openAt(place_.folder.get(), name, O_PATH | O_DIRECTORY | flags);
        if (!next) {
            return posixError(errno == ELOOP ? EAGAIN : errno);
        }
        place_.folder = std::move(next);
        return std::nullopt;
    }

    std::optional<Error> follow(const std::string& link, const struct stat& entry)
    {
        struct stat folder {};
        if (::fstat(place_.folder.get(), &folder) != 0) {
            return posixError(errno);
        }
        if (isSharedFolder(folder)) {
            if (!isTrustedEntry(folder, entry)) {
                return refused(link + " is a link another user made in a shared folder");
            }
            place_.linkedThroughSharedFolder = true;
        }
        if (++linksFollowed_ > kMaxLinksFollowed) {
            return posixError(ELOOP);
        }
        // PATH_MAX, not the link's size: some file systems (/proc) give links no size.
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(place_.folder.get(), link.c_str(), target.data(), target.size());
        if (length < 0) {
            return posixError(errno);
        }
        if (length == 0 || static_cast<std::size_t>(length) >= target.size()) {
            return posixError(length == 0 ? ENOENT : ENAMETOOLONG);
        }
        target.resize(static_cast<std::size_t>(length));
        if (target.front() == '/') {
            if (auto failure = startAt(target)) {
                return failure;
            }
        }
        queue(target);
        return std::nullopt;
    }

    ChosenPlace place_;
    // Still to walk, the next component last.
    std::vector<std::string> pending_;
    int linksFollowed_ = 0;
};

// Gives the new file the kept permissions, and the kept owner and group where
// the process may (a failure there is no failure of the write).
bool applyKept(int fd, const AtomicWriteOptions::Kept& kept)
{
    struct stat own {};
    if (::fstat(fd, &own) == 0 && (own.st_uid != kept.owner || own.st_gid != kept.group)) {
        static_cast<void>(::fchown(fd, kept.owner, kept.group));
    }
    return ::fchmod(fd, kept.permissions) == 0;
}

// Removes one temporary when no one holds it. True when it was removed.
bool removeIfAbandoned(int directoryFd, const char* name)
{
    // O_NONBLOCK: a FIFO at the name neither blocks nor counts.
    const UniqueFd fd = openAt(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    // Still the file that was opened under that name.
    struct stat named {};
    if (::fstatat(directoryFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
        return false;
    }
    return ::unlinkat(directoryFd, name, 0) == 0;
}

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

std::atomic<detail::TemporaryNameSource> nameSource{nullptr};

}  // namespace

namespace detail {

std::string temporaryName()
{
    const auto source = nameSource.load();
    return source ? source() : randomTemporaryName();
}

void setTemporaryNameSource(TemporaryNameSource source)
{
    nameSource.store(source);
}

}  // namespace detail

StagedFile::StagedFile(int directoryFd, AtomicWriteOptions options)
    : directoryFd_(directoryFd)
    , options_(options)
{}

StagedFile::~StagedFile()
{
    removeTemporary();
}

void StagedFile::removeTemporary()
{
    if (!temporary_.empty()) {
        ::unlinkat(directoryFd_, temporary_.c_str(), 0);
        temporary_.clear();
    }
    hold_.reset();
    written_ = false;
}

std::optional<Error> StagedFile::placed(bool linked)
{
    if (linked) {
        removeTemporary();  // the target is another link to it
    } else {
        temporary_.clear();  // renamed: the name is the target's now
        hold_.reset();
        written_ = false;
    }
    if (options_.durable) {
        syncDirectory(directoryFd_);
    }
    return std::nullopt;
}

std::optional<Error> StagedFile::write(std::string_view bytes)
{
    removeTemporary();
    UniqueFd fd;
    for (int attempt = 0; attempt < kTemporaryAttempts && !fd; ++attempt) {
        std::string name = detail::temporaryName();
        // O_EXCL: a name that exists (a planted link among them) is never opened.
        fd = openAt(directoryFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, options_.mode);
        if (fd) {
            temporary_ = std::move(name);
        } else if (errno != EEXIST) {
            return posixError(errno);
        }
    }
    if (!fd) {
        return posixError(EEXIST);
    }
    // Held until it is placed or removed: a temporary no one holds is
    // abandoned. Someone else holding it already (they could only open it
    // since it was made) leaves it unheld, which costs nothing but its tidying.
    static_cast<void>(::flock(fd.get(), LOCK_EX | LOCK_NB));
    hold_ = UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if ((options_.keep && !applyKept(fd.get(), *options_.keep)) || !writeAll(fd.get(), bytes) ||
        (options_.durable && ::fsync(fd.get()) != 0)) {
        const int reason = errno;
        removeTemporary();
        return posixError(reason);
    }
    // The close reports what the flush to a network file system found.
    if (::close(fd.release()) != 0) {
        const int reason = errno;
        removeTemporary();
        return posixError(reason);
    }
    written_ = true;
    return std::nullopt;
}

std::optional<Error> StagedFile::replace(std::string_view name)
{
    if (!written_ || !isPlainName(name)) {
        return posixError(EINVAL);
    }
    const std::string target(name);
    if (::renameat(directoryFd_, temporary_.c_str(), directoryFd_, target.c_str()) != 0) {
        const int reason = errno;
        removeTemporary();
        return posixError(reason);
    }
    return placed(false);
}

std::optional<Error> StagedFile::placeNew(std::string_view name)
{
    if (!written_ || !isPlainName(name)) {
        return posixError(EINVAL);
    }
    const std::string target(name);
    if (linksWork_) {
        if (::linkat(directoryFd_, temporary_.c_str(), directoryFd_, target.c_str(), 0) == 0) {
            return placed(true);
        }
        if (errno == EEXIST) {
            return posixError(EEXIST);
        }
        linksWork_ = false;
    }
    // No hard links here: the name is claimed by creating it exclusively, then
    // the temporary replaces the empty placeholder.
    if (!openAt(directoryFd_, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600)) {
        return posixError(errno);
    }
    if (::renameat(directoryFd_, temporary_.c_str(), directoryFd_, target.c_str()) != 0) {
        const int reason = errno;
        ::unlinkat(directoryFd_, target.c_str(), 0);
        return posixError(reason);
    }
    return placed(false);
}

std::optional<Error> writeFileAtomically(int directoryFd, std::string_view name, std::string_view bytes,
                                         AtomicWriteOptions options)
{
    if (!isPlainName(name)) {
        return posixError(EINVAL);
    }
    StagedFile file(directoryFd, options);
    if (auto failure = file.write(bytes)) {
        return failure;
    }
    return file.replace(name);
}

std::optional<Error> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                         AtomicWriteOptions options)
{
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const UniqueFd directory = openDirectory(folder);
    if (!directory) {
        return posixError(errno);
    }
    return writeFileAtomically(directory.get(), path.filename().native(), bytes, options);
}

std::optional<Error> writeChosenFile(const std::filesystem::path& path, std::string_view bytes, mode_t newFileMode)
{
    auto resolved = ChosenWalk{}.run(path.native());
    if (auto* failure = std::get_if<Error>(&resolved)) {
        return std::move(*failure);
    }
    ChosenPlace& place = std::get<ChosenPlace>(resolved);
    struct stat folder {};
    if (::fstat(place.folder.get(), &folder) != 0) {
        return posixError(errno);
    }
    AtomicWriteOptions options{.mode = newFileMode};
    struct stat existing {};
    if (::fstatat(place.folder.get(), place.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(existing.st_mode)) {
            return posixError(EINVAL);
        }
        if (isSharedFolder(folder) && !isTrustedEntry(folder, existing)) {
            return refused(place.name + " belongs to another user in a shared folder");
        }
        options.keep = AtomicWriteOptions::Kept{
            .permissions = existing.st_mode & 0777, .owner = existing.st_uid, .group = existing.st_gid};
    } else if (errno != ENOENT) {
        return posixError(errno);
    } else if (place.linkedThroughSharedFolder) {
        return refused(place.name + " does not exist, and a link in a shared folder leads to it");
    }
    // Reopened for reading where it may be, so that the folder can be flushed.
    UniqueFd readable = openAt(place.folder.get(), ".", O_RDONLY | O_DIRECTORY);
    const int folderFd = readable ? readable.get() : place.folder.get();
    return writeFileAtomically(folderFd, place.name, bytes, options);
}

int removeAbandonedTemporaries(int directoryFd)
{
    // The listing reads through a descriptor of its own, from the start.
    const int listed = openAt(directoryFd, ".", O_RDONLY | O_DIRECTORY).release();
    const std::unique_ptr<DIR, DirectoryCloser> directory(listed >= 0 ? ::fdopendir(listed) : nullptr);
    if (!directory) {
        if (listed >= 0) {
            ::close(listed);
        }
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(directory.get())) {
        if (isTemporaryName(entry->d_name) && removeIfAbandoned(directoryFd, entry->d_name)) {
            ++removed;
        }
    }
    return removed;
}

int removeAbandonedTemporaries(const std::filesystem::path& folder)
{
    const UniqueFd directory = openDirectory(folder);
    return directory ? removeAbandonedTemporaries(directory.get()) : 0;
}

bool syncDirectory(int directoryFd)
{
    return ::fsync(directoryFd) == 0;
}

}  // namespace base
