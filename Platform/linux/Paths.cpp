#include "Platform/Paths.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

std::optional<std::filesystem::path> privateRuntimeDirectory()
{
    const uid_t user = ::geteuid();
    if (auto runtime = absoluteVariable("XDG_RUNTIME_DIR"); runtime && isPrivateFolder(*runtime, user)) {
        return runtime;
    }
    auto folder = temporaryDirectory() / ("kelvane-" + std::to_string(user));
    // In a shared temporary folder (sticky, as /tmp is) nobody else can
    // rename or remove the folder once it is ours.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::nullopt;
    }
    if (!isPrivateFolder(folder, user)) {
        return std::nullopt;
    }
    return folder;
}

}  // namespace platform::Paths
