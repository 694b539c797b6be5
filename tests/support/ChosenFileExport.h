#pragma once

// The behaviour every export to a file the user chooses shares, as one table
// that each export's tests run: a new file gets the usual permissions, an
// earlier file keeps its own, a link at the chosen name is written through
// to the file it names (and stays a link), and a full disk leaves the
// earlier file byte for byte, no temporary, and a reported failure.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>

#include "FullFileSystem.h"
#include "TemporaryDirectory.h"
#include "TestText.h"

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

    SCOPED_TRACE("a full disk");
    FullFileSystem disk;
    if (!disk.available()) {
        std::cout << "[ SKIPPED  ] the full disk: " << disk.problem() << "\n";
        return;
    }
    const fs::path chosen = disk.path() / "export";
    const std::string earlier(10000, 'e');
    std::ofstream(chosen, std::ios::binary) << earlier;
    ASSERT_TRUE(disk.fill(roomLeft));
    EXPECT_FALSE(save(chosen));
    EXPECT_TRUE(readFile(chosen) == earlier) << "the earlier file has " << fs::file_size(chosen) << " bytes now";
    EXPECT_EQ(disk.names(), std::set<std::string>{"export"});
}
