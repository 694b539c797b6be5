#include "Platform/Paths.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <pwd.h>
#include <unistd.h>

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

std::filesystem::path runtimeDirectory()
{
    return absoluteVariable("XDG_RUNTIME_DIR").value_or("/dev/shm");
}

std::filesystem::path temporaryDirectory()
{
    return absoluteVariable("TMPDIR").value_or("/tmp");
}

}  // namespace platform::Paths
