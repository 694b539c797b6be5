/*
 * Steers the platform path functions through environment variables and files, and checks the
 * folders they return. The first test covers the data and state folders and their fallback under
 * HOME. The second walks a table of cases: each one prepares files in a shared temporary folder,
 * calls privateRuntimeDirectory() and compares the folder and note it gives with the expected
 * kind. That shared folder is emptied before each case that runs, so no case depends on the one
 * before it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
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
        // Absolute values come back unchanged, with nothing appended.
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

// What privateRuntimeDirectory() is expected to give.
enum class Given {
    runtime,   // $XDG_RUNTIME_DIR
    own,       // <temporary folder>/kelvane-<uid>
    recorded,  // a folder of a random name there, recorded for later launches
    none,
};

TEST(Paths, ThePrivateRuntimeFolderIsOneNobodyElseMayEnter)
{
    // A shared temporary folder, as /tmp is.
    TemporaryDirectory shared;
    ::chmod(shared.path().c_str(), 01777);
    // The folders expected below lie in `shared`, so TMPDIR has to name it before the first call.
    ScopedEnvironment temporary("TMPDIR", shared.path().string());
    // The uid keeps users of one temporary folder apart: uid 1000 gets kelvane-1000.
    const std::string ownName = "kelvane-" + std::to_string(::geteuid());
    const auto own = shared.path() / ownName;
    const auto runtime = shared.path() / "runtime";
    const auto state = shared.path() / "state";
    const auto record = state / "Kelvane" / "runtime-folder";
    // Only root can give a folder to another user, so the cases that need one are skipped for
    // everyone else.
    const bool root = ::geteuid() == 0;
    constexpr uid_t other = 65534;

    struct Case {
        const char* what;
        std::function<void()> prepare;  // before the call; `own`, `runtime`, `state` and recorded folders are gone
        std::string runtimeVariable;
        Given expected;
        bool needsRoot = false;
    };
    // The mode is set after creation because the umask trims what create_directories() asks for:
    // under umask 022, a folder meant as 0777 would come out as 0755.
    const auto folder = [](const std::filesystem::path& path, mode_t mode, uid_t owner = ::geteuid()) {
        std::filesystem::create_directories(path);
        ::chmod(path.c_str(), mode);
        // A silent failure would leave the test's own user as owner, and the cases about another
        // user would test nothing.
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    };
    // A folder as `folder` makes it, named in the record as an earlier launch leaves it.
    const auto recorded = [&](const std::filesystem::path& path, mode_t mode, uid_t owner = ::geteuid()) {
        folder(path, mode, owner);
        std::filesystem::create_directories(record.parent_path());
        // The temporary stream closes at the end of the statement, so the record is on disk before
        // the call under test reads it.
        std::ofstream(record) << path.native() << "\n";
    };
    // Shares the prefix "kelvane-<uid>." with the folders of random names. `runtime` lacks it,
    // which is what sets the record naming it apart, as both lie in the same folder with the same
    // mode.
    const auto earlier = shared.path() / (ownName + ".earlier");
    const std::vector<Case> cases = {
        {"a private XDG_RUNTIME_DIR", [&] { folder(runtime, 0700); }, runtime.string(), Given::runtime},
        {"no XDG_RUNTIME_DIR: a folder of its own is made", [] {}, "", Given::own},
        {"a relative XDG_RUNTIME_DIR is ignored", [] {}, "runtime", Given::own},
        {"an XDG_RUNTIME_DIR others may enter is not used", [&] { folder(runtime, 0755); }, runtime.string(),
         Given::own},
        {"its own folder from an earlier run", [&] { folder(own, 0700); }, "", Given::own},
        {"its own folder, opened to others", [&] { folder(own, 0777); }, "", Given::recorded},
        {"a link where its folder belongs",
         [&] {
             // The link's target is itself private and owned by the user, so the link alone is the
             // reason to pass it over.
             folder(runtime, 0700);
             std::filesystem::create_directory_symlink(runtime, own);
         },
         "", Given::recorded},
        {"the folder an earlier launch recorded comes first, while it is private", [&] { recorded(earlier, 0700); }, "",
         Given::recorded},
        {"a recorded folder opened to others is not used", [&] { recorded(earlier, 0755); }, "", Given::own},
        {"a record naming a folder elsewhere is not followed", [&] { recorded(runtime, 0700); }, "", Given::own},
        {"its folder is taken and nothing can be recorded",
         [&] {
             // Both ways out are closed: the folder's own name is taken, and a regular file stands
             // where the record's parent folders would have to be made.
             folder(own, 0777);
             std::ofstream(state) << "a file where the state folder belongs";
         },
         "", Given::none},
        {"another user's XDG_RUNTIME_DIR", [&] { folder(runtime, 0700, other); }, runtime.string(), Given::own, true},
        {"another user made its folder first", [&] { folder(own, 0700, other); }, "", Given::recorded, true},
        {"another user's folder recorded is not used", [&] { recorded(earlier, 0700, other); }, "", Given::own, true},
    };
    ScopedEnvironment stateHome("XDG_STATE_HOME", state.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            continue;
        }
        // A record left by an earlier case would win over the folder expected here. Only the
        // contents go; the shared folder keeps its mode.
        for (const auto& entry : std::filesystem::directory_iterator(shared.path())) {
            std::filesystem::remove_all(entry.path());
        }
        c.prepare();
        ScopedEnvironment variable("XDG_RUNTIME_DIR", c.runtimeVariable);
        const auto given = platform::Paths::privateRuntimeDirectory();
        // Checked in both directions: the two ordinary outcomes carry no note, the other two must
        // carry one.
        EXPECT_EQ(given.note.empty(), c.expected == Given::runtime || c.expected == Given::own) << given.note;
        switch (c.expected) {
        case Given::runtime: EXPECT_EQ(given.folder, runtime); break;
        case Given::own: EXPECT_EQ(given.folder, own); break;
        case Given::none:
            EXPECT_FALSE(given.folder);
            EXPECT_TRUE(given.note.ends_with("this launch runs without the single-instance check")) << given.note;
            break;
        case Given::recorded: {
            // Stops the whole test, not just this case, since the lines below dereference the
            // folder.
            ASSERT_TRUE(given.folder);
            EXPECT_EQ(given.folder->parent_path(), shared.path());
            // The dot closes the uid, so kelvane-1000. does not match a folder of uid 10001.
            EXPECT_TRUE(given.folder->filename().native().starts_with(ownName + ".")) << *given.folder;
            std::ifstream recorded(record);
            std::string line;
            std::getline(recorded, line);
            EXPECT_EQ(line, given.folder->native()) << "the next launch finds it";
            // The second call has to find the first folder through the record; a new random name
            // each time would keep launches from meeting in one folder.
            EXPECT_EQ(platform::Paths::privateRuntimeDirectory().folder, given.folder) << "the next launch agrees";
            break;
        }
        }
        // The runtime folder is left out because the case made it itself; the others must be
        // private whoever made them.
        if (given.folder && c.expected != Given::runtime) {
            struct stat info {};
            // lstat() does not follow links, so a link to a good folder would fail the directory
            // check.
            ASSERT_EQ(::lstat(given.folder->c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            // The mask keeps the set-id and sticky bits too, so the mode must be exactly 0700.
            EXPECT_EQ(info.st_mode & 07777, 0700u);
            EXPECT_EQ(info.st_uid, ::geteuid());
        }
    }
}
