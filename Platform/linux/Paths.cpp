#include "Platform/Paths.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Base/Error.h"
#include "Base/Io.h"
#include "Base/UniqueFd.h"

namespace platform::Paths {
namespace {

std::optional<std::filesystem::path> absoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    std::filesystem::path path(value);
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    return path;
}

// A real folder (lstat: not a symbolic link) of the user's that nobody else
// may enter, list or change.
bool isPrivateFolder(const std::filesystem::path& folder, uid_t user)
{
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == user &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Why a folder is not private, in words for the log.
std::string whyNotPrivate(const std::filesystem::path& folder, uid_t user)
{
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return std::string("cannot be made (") + base::errorText(errno) + ")";
    }
    if (S_ISLNK(info.st_mode)) {
        return "is a symbolic link";
    }
    if (!S_ISDIR(info.st_mode)) {
        return "is not a folder";
    }
    if (info.st_uid != user) {
        return "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    }
    return "is open to other users";
}

std::string ownName(uid_t user)
{
    return "kelvane-" + std::to_string(user);
}

// A folder that a record may name: one made for the user in the temporary
// folder (see recordedFolder) that is still private.
bool isRecordable(const std::filesystem::path& folder, uid_t user)
{
    return folder == temporaryDirectory() / folder.filename() &&
           folder.filename().native().starts_with(ownName(user) + ".") && isPrivateFolder(folder, user);
}

struct Recorded {
    std::optional<std::filesystem::path> folder;
    std::string problem;  // why there is none
};

// The private folder named in the user's record: the one recorded there
// while it is still private, else (when `make`) a new one with a random name,
// which no other user can have made before, recorded for the launches after.
// Under the record's lock, so that launches at the same time agree.
Recorded recordedFolder(uid_t user, bool make)
{
    const std::filesystem::path record = runtimeFolderRecord();
    if (make) {
        std::error_code ignored;
        std::filesystem::create_directories(record.parent_path(), ignored);
    }
    const base::UniqueFd fd = base::openNoFollow(record, O_RDWR | (make ? O_CREAT : 0), 0600);
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != user ||
        ::flock(fd.get(), LOCK_EX) != 0) {
        return {.problem = record.native() + " cannot be used"};
    }
    if (const auto text = base::readUpTo(fd.get(), 4096)) {
        std::filesystem::path folder(text->substr(0, text->find('\n')));
        if (isRecordable(folder, user)) {
            return {.folder = std::move(folder)};
        }
    }
    if (!make) {
        return {};
    }
    std::string made = (temporaryDirectory() / (ownName(user) + ".XXXXXX")).native();
    if (::mkdtemp(made.data()) == nullptr) {  // mode 0700
        return {.problem = "cannot make a folder in " + temporaryDirectory().native() + ": " + base::errorText(errno)};
    }
    if (::lseek(fd.get(), 0, SEEK_SET) != 0 || ::ftruncate(fd.get(), 0) != 0 ||
        !base::writeAll(fd.get(), made + "\n") || ::fsync(fd.get()) != 0) {
        const std::string problem = "cannot write " + record.native() + ": " + base::errorText(errno);
        ::rmdir(made.c_str());
        return {.problem = problem};
    }
    return {.folder = std::filesystem::path(made)};
}

}  // namespace

std::filesystem::path homeDirectory()
{
    if (auto home = absoluteVariable("HOME")) {
        return *home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

std::filesystem::path applicationSupportDirectory()
{
    return absoluteVariable("XDG_DATA_HOME").value_or(homeDirectory() / ".local" / "share");
}

std::filesystem::path logsDirectory()
{
    return absoluteVariable("XDG_STATE_HOME").value_or(homeDirectory() / ".local" / "state");
}

std::filesystem::path temporaryDirectory()
{
    return absoluteVariable("TMPDIR").value_or("/tmp");
}

std::filesystem::path runtimeFolderRecord()
{
    return logsDirectory() / "Kelvane" / "runtime-folder";
}

PrivateRuntimeFolder privateRuntimeDirectory()
{
    const uid_t user = ::geteuid();
    if (auto runtime = absoluteVariable("XDG_RUNTIME_DIR"); runtime && isPrivateFolder(*runtime, user)) {
        return {.folder = std::move(runtime)};
    }
    const std::filesystem::path usual = temporaryDirectory() / ownName(user);
    // A folder recorded by an earlier launch comes first: every launch then
    // agrees on it, also after the usual one has become free again.
    if (Recorded earlier = recordedFolder(user, false); earlier.folder) {
        return {.folder = earlier.folder,
                .note = usual.native() + " was not private at an earlier launch; using the private folder " +
                        earlier.folder->native() + " recorded in " + runtimeFolderRecord().native()};
    }
    // In a shared temporary folder (sticky, as /tmp is) nobody else can
    // rename or remove the folder once it is ours.
    if (::mkdir(usual.c_str(), 0700) == 0 || errno == EEXIST) {
        if (isPrivateFolder(usual, user)) {
            return {.folder = usual};
        }
    }
    // Another user made it first (a folder or a link of theirs), or it lets
    // others in: a folder with a name nobody can guess takes its place.
    const std::string why = usual.native() + " " + whyNotPrivate(usual, user);
    const Recorded made = recordedFolder(user, true);
    if (!made.folder) {
        return {.note = why + ", and no private folder could be made instead (" + made.problem +
                        "): this launch runs without the single-instance check"};
    }
    return {.folder = made.folder,
            .note = why + "; using the private folder " + made.folder->native() + ", recorded in " +
                    runtimeFolderRecord().native()};
}

}  // namespace platform::Paths
