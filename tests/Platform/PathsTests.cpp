#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <vector>

#include "Platform/Paths.h"
#include "TemporaryDirectory.h"

using platform::Paths::applicationSupportDirectory;
using platform::Paths::logsDirectory;

TEST(Paths, FollowTheDesktopVariablesWhenAbsolute)
{
    ScopedEnvironment home("HOME", "/home/ada");
    {
        ScopedEnvironment data("XDG_DATA_HOME", "/srv/data");
        ScopedEnvironment state("XDG_STATE_HOME", "/srv/state");
        EXPECT_EQ(applicationSupportDirectory(), "/srv/data");
        EXPECT_EQ(logsDirectory(), "/srv/state");
    }
    // Unset, empty and relative values all fall back to the home folder.
    for (const char* value : {"", "relative/data"}) {
        ScopedEnvironment data("XDG_DATA_HOME", value);
        ScopedEnvironment state("XDG_STATE_HOME", value);
        EXPECT_EQ(applicationSupportDirectory(), "/home/ada/.local/share") << value;
        EXPECT_EQ(logsDirectory(), "/home/ada/.local/state") << value;
    }
}

TEST(Paths, ThePrivateRuntimeFolderIsOneNobodyElseMayEnter)
{
    // A shared temporary folder, as /tmp is.
    TemporaryDirectory shared;
    ::chmod(shared.path().c_str(), 01777);
    ScopedEnvironment temporary("TMPDIR", shared.path().string());
    const auto own = shared.path() / ("kelvane-" + std::to_string(::geteuid()));
    const auto runtime = shared.path() / "runtime";
    const bool root = ::geteuid() == 0;
    constexpr uid_t other = 65534;

    struct Case {
        const char* what;
        std::function<void()> prepare;  // before the call; `own` and `runtime` are gone
        std::string runtimeVariable;
        std::optional<std::filesystem::path> expected;
        bool needsRoot = false;
    };
    const auto folder = [](const std::filesystem::path& path, mode_t mode, uid_t owner = ::geteuid()) {
        std::filesystem::create_directory(path);
        ::chmod(path.c_str(), mode);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    };
    const std::vector<Case> cases = {
        {"a private XDG_RUNTIME_DIR", [&] { folder(runtime, 0700); }, runtime.string(), runtime},
        {"no XDG_RUNTIME_DIR: a folder of its own is made", [] {}, "", own},
        {"a relative XDG_RUNTIME_DIR is ignored", [] {}, "runtime", own},
        {"an XDG_RUNTIME_DIR others may enter is not used", [&] { folder(runtime, 0755); }, runtime.string(), own},
        {"its own folder from an earlier run", [&] { folder(own, 0700); }, "", own},
        {"its own folder, opened to others", [&] { folder(own, 0777); }, "", std::nullopt},
        {"a link where its folder belongs",
         [&] {
             folder(runtime, 0700);
             std::filesystem::create_directory_symlink(runtime, own);
         },
         "", std::nullopt},
        {"another user's XDG_RUNTIME_DIR", [&] { folder(runtime, 0700, other); }, runtime.string(), own, true},
        {"another user made its folder first", [&] { folder(own, 0700, other); }, "", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            continue;
        }
        std::filesystem::remove_all(own);
        std::filesystem::remove_all(runtime);
        c.prepare();
        ScopedEnvironment variable("XDG_RUNTIME_DIR", c.runtimeVariable);
        EXPECT_EQ(platform::Paths::privateRuntimeDirectory(), c.expected);
        if (c.expected == own) {
            struct stat info {};
            ASSERT_EQ(::lstat(own.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0700u);
            EXPECT_EQ(info.st_uid, ::geteuid());
        }
    }
}
