#include "Base/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <system_error>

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

// Where a chain of links at the path's last component leads: the path itself
// when it is no link. Nothing (errno set) when a link cannot be read or the
// chain is too long.
std::optional<std::filesystem::path> followLinks(std::filesystem::path path)
{
    for (int followed = 0; followed <= kMaxLinksFollowed; ++followed) {
        std::error_code error;
        const auto status = std::filesystem::symlink_status(path, error);
        if (!std::filesystem::is_symlink(status)) {
            return path;
        }
        std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error) {
            errno = error.value();
            return std::nullopt;
        }
        path = target.is_absolute() ? std::move(target) : path.parent_path() / target;
    }
    errno = ELOOP;
    return std::nullopt;
}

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
    const std::optional<std::filesystem::path> target = followLinks(path);
    if (!target) {
        return posixError(errno);
    }
    AtomicWriteOptions options{.mode = newFileMode};
    struct stat existing {};
    if (::lstat(target->c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) {
            return posixError(EINVAL);
        }
        options.keep = AtomicWriteOptions::Kept{
            .permissions = existing.st_mode & 0777, .owner = existing.st_uid, .group = existing.st_gid};
    }
    return writeFileAtomically(*target, bytes, options);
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
