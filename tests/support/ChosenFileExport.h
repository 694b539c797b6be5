#pragma once

// The behaviour every export to a file the user chooses shares, as one table
// that each export's tests run: a new file gets the usual permissions, an
// earlier file keeps its own, a link at the chosen name is written through
// to the file it names (and stays a link); in a shared folder (sticky and
// writable by all, as /tmp) a link or a file another user put there is
// neither written through nor replaced, and the export fails; a full disk
// leaves the earlier file byte for byte, no temporary, and a reported
// failure. The cases this machine cannot run (another user needs root, the
// full disk a mount of its own) make the test a skip with the reason.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FullFileSystem.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "TestText.h"

// As root: uid 65534 plants a link to a private file and a file of its own,
// writable by all, at the export's name in a sticky folder everyone may
// write to. The export fails, and nothing outside the folder changes.
inline void expectNoWriteThroughAnotherUsersEntries(const std::function<bool(const std::filesystem::path&)>& save)
{
    namespace fs = std::filesystem;
    constexpr uid_t other = 65534;
    TemporaryDirectory top;
    fs::permissions(top.path(), fs::perms(0755));
    const fs::path shared = top.path() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(01777));
    const fs::path victim = top.path() / "private";
    std::ofstream(victim, std::ios::binary) << "private";
    fs::permissions(victim, fs::perms(0600));

    struct Row {
        const char* what;
        std::vector<std::string> plant;  // run as the other user
        std::string left;                // what the export's name holds afterwards
    };
    const fs::path chosen = shared / "export";
    const Row rows[] = {
        {"another user's link to a private file", {"ln", "-s", victim.string(), chosen.string()}, "private"},
        {"another user's dangling link", {"ln", "-s", (top.path() / "made").string(), chosen.string()}, ""},
        {"another user's file that all may write",
         {"sh", "-c", "printf theirs > \"$1\" && chmod 666 \"$1\"", "sh", chosen.string()},
         "theirs"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(chosen);
        const ProcessResult planted = runProcessAsUser(other, row.plant);
        ASSERT_EQ(planted.exitCode, 0) << planted.standardError;
        EXPECT_FALSE(save(chosen)) << "written where another user chose";
        EXPECT_EQ(readFile(victim), "private");
        EXPECT_FALSE(fs::exists(top.path() / "made"));
        EXPECT_EQ(fs::exists(chosen) ? readFile(chosen) : std::string(), row.left);
        struct stat info {};
        ASSERT_EQ(::lstat(chosen.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, other) << "the planted entry stays the other user's";
    }
}

// `save` writes the export to the path; true when it reports success. On the
// full disk `roomLeft` bytes stay free: fewer than the export needs.
inline void expectAChosenFileExport(const std::function<bool(const std::filesystem::path&)>& save,
                                    std::size_t roomLeft = 0)
{
    namespace fs = std::filesystem;
    const auto modeOf = [](const fs::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    };
    const auto put = [](const fs::path& path, mode_t mode) {
        std::ofstream(path, std::ios::binary) << "earlier";
        fs::permissions(path, fs::perms(mode));
    };
    const auto noTemporaryIn = [](const fs::path& folder) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp-")) << entry.path();
        }
    };
    const mode_t mask = ::umask(022);
    ::umask(mask);

    struct Row {
        const char* what;
        std::function<void(const fs::path& chosen, const fs::path& elsewhere)> arrange;
        bool throughLink;
        mode_t mode;
    };
    const Row rows[] = {
        {"a new file", [](const fs::path&, const fs::path&) {}, false, 0666 & ~mask},
        {"a private earlier file", [&](const fs::path& chosen, const fs::path&) { put(chosen, 0600); }, false, 0600},
        {"a link to a file elsewhere",
         [&](const fs::path& chosen, const fs::path& elsewhere) {
             put(elsewhere / "target", 0640);
             fs::create_symlink("../elsewhere/target", chosen);
         },
         true, 0640},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TemporaryDirectory home;
        fs::create_directory(home.path() / "chosen");
        fs::create_directory(home.path() / "elsewhere");
        const fs::path chosen = home.path() / "chosen" / "export";
        const fs::path written = row.throughLink ? home.path() / "elsewhere" / "target" : chosen;
        row.arrange(chosen, home.path() / "elsewhere");

        EXPECT_TRUE(save(chosen));
        EXPECT_EQ(fs::is_symlink(chosen), row.throughLink);
        EXPECT_TRUE(fs::is_regular_file(written));
        EXPECT_GT(fs::file_size(written), std::string("earlier").size());
        EXPECT_EQ(modeOf(written), row.mode);
        noTemporaryIn(home.path() / "chosen");
        noTemporaryIn(home.path() / "elsewhere");
    }

    std::string notRun;
    if (::geteuid() == 0) {
        expectNoWriteThroughAnotherUsersEntries(save);
    } else {
        notRun += "another user's entries in a shared folder: only root can act as another user here; ";
    }

    {
        SCOPED_TRACE("a full disk");
        FullFileSystem disk;
        if (disk.available()) {
            const fs::path chosen = disk.path() / "export";
            const std::string earlier(10000, 'e');
            std::ofstream(chosen, std::ios::binary) << earlier;
            ASSERT_TRUE(disk.fill(roomLeft));
            EXPECT_FALSE(save(chosen));
            EXPECT_TRUE(readFile(chosen) == earlier)
                << "the earlier file has " << fs::file_size(chosen) << " bytes now";
            EXPECT_EQ(disk.names(), std::set<std::string>{"export"});
        } else {
            notRun += "the full disk: " + disk.problem();
        }
    }
    if (!notRun.empty()) {
        GTEST_SKIP() << notRun;
    }
}
