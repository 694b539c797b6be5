// Update archive extraction on any bytes, into a fresh folder each time.
// Whether it succeeds or refuses, nothing is written beside the folder, and
// what is inside is only folders, files and links, without set-id or sticky
// bits and without write access for others; after a success every link
// resolves inside the folder.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QByteArray>

#include "FuzzCheck.h"
#include "updates/UpdateArchive.h"

namespace {

namespace fs = std::filesystem;

bool inside(const fs::path& base, const fs::path& path)
{
    const auto [baseEnd, unused] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    return baseEnd == base.end();
}

// A private working folder for the whole run: in memory where there is /dev/shm.
const fs::path& workspace()
{
    static const fs::path path = [] {
        const fs::path parent = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (parent / "kelvane-archive-fuzz-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(workspace(), ignored);
        });
        return fs::path(pattern);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path destination = workspace() / "update";
    fs::remove_all(destination);
    fs::create_directory(destination);
    const QByteArray archive(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto refusal = extractUpdateArchive(archive, destination, {.maxEntries = 64, .maxExpandedBytes = 1 << 20});

    for (const fs::directory_entry& entry : fs::directory_iterator(workspace())) {
        FUZZ_CHECK(entry.path() == destination);
    }
    const fs::path base = fs::canonical(destination);
    std::error_code error;
    for (auto walk = fs::recursive_directory_iterator(destination, error);
         !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        struct stat status {};
        FUZZ_CHECK(::lstat(walk->path().c_str(), &status) == 0);
        FUZZ_CHECK(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode));
        if (!S_ISLNK(status.st_mode)) {
            FUZZ_CHECK((status.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH)) == 0);
        } else if (!refusal) {
            std::error_code resolveError;
            const fs::path resolved = fs::weakly_canonical(walk->path(), resolveError);
            FUZZ_CHECK(!resolveError && inside(base, resolved));
        }
    }
    FUZZ_CHECK(!error);
    fs::remove_all(destination);
    return 0;
}
