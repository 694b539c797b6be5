// Atomic writes in a real folder: whole files or none, never through a link
// planted at the target's or the temporary's name, nothing left behind.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "Base/AtomicFile.h"
#include "Base/Io.h"
#include "TemporaryDirectory.h"
#include "TemporaryName.h"

namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void put(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> names(const fs::path& folder)
{
    std::set<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder)) {
        result.insert(entry.path().filename().string());
    }
    return result;
}

// Replaces the temporaries' names for one test: first the planted ones, then fresh.
class ChosenTemporaryNames {
public:
    ChosenTemporaryNames() { base::detail::setTemporaryNameSource(next); }
    ~ChosenTemporaryNames() { base::detail::setTemporaryNameSource(nullptr); }

private:
    static std::string next()
    {
        static int count = 0;
        return ++count <= 2 ? ".tmp-planted" : ".tmp-fresh-" + std::to_string(count);
    }
};

TEST(AtomicFile, WritesNewAndReplacesOldFilesWhole)
{
    TemporaryDirectory folder;
    const auto target = folder.path() / "record";
    EXPECT_EQ(base::writeFileAtomically(target, "first"), std::nullopt);
    EXPECT_EQ(contents(target), "first");
    EXPECT_EQ(base::writeFileAtomically(target, std::string(100000, 'x')), std::nullopt);
    EXPECT_EQ(contents(target), std::string(100000, 'x'));
    EXPECT_EQ(base::writeFileAtomically(target, "", {.mode = 0600}), std::nullopt);
    EXPECT_EQ(contents(target), "");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u) << "the mode of the newest write";
    EXPECT_EQ(names(folder.path()), std::set<std::string>{"record"});
}

TEST(AtomicFile, FailureLeavesTheOldFileAndNoTemporary)
{
    TemporaryDirectory folder;
    const auto target = folder.path() / "record";
    put(target, "old");
    const auto directory = base::openDirectory(folder.path());
    ASSERT_TRUE(directory);

    // Names that are not one plain component never reach the folder.
    for (const char* name : {"", ".", "..", "a/b"}) {
        const auto failure = base::writeFileAtomically(directory.get(), name, "new");
        ASSERT_TRUE(failure) << name;
        EXPECT_EQ(failure->code, EINVAL);
    }
    // A write the file system refuses half-way: the process may write no file
    // larger than 1 KiB.
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const auto failure = base::writeFileAtomically(directory.get(), "record", std::string(8192, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, previous);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, base::posixError(EFBIG));
    EXPECT_EQ(failure->domain, "POSIX");

    // A folder that is gone.
    const auto missing = base::writeFileAtomically(folder.path() / "absent" / "record", "new");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code, ENOENT);

    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(names(folder.path()), std::set<std::string>{"record"});
}

TEST(AtomicFile, NeverWritesThroughAPlantedLink)
{
    TemporaryDirectory folder;
    const auto victim = folder.path() / "victim";
    put(victim, "precious");
    // At the target's name: the link is replaced, the file it names is untouched.
    fs::create_symlink(victim, folder.path() / "record");
    // At the temporary's name: the name is taken, another one is used.
    fs::create_symlink(victim, folder.path() / ".tmp-planted");
    {
        ChosenTemporaryNames chosen;
        EXPECT_EQ(base::writeFileAtomically(folder.path() / "record", "new"), std::nullopt);
    }
    EXPECT_EQ(contents(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(folder.path() / "record"));
    EXPECT_EQ(contents(folder.path() / "record"), "new");
    EXPECT_TRUE(fs::is_symlink(folder.path() / ".tmp-planted"));
    EXPECT_EQ(names(folder.path()), (std::set<std::string>{".tmp-planted", "record", "victim"}));
}

TEST(AtomicFile, PlacesNewFilesWithoutReplacingAny)
{
    TemporaryDirectory folder;
    put(folder.path() / "taken", "theirs");
    fs::create_symlink(folder.path() / "elsewhere", folder.path() / "dangling");
    const auto directory = base::openDirectory(folder.path());
    {
        base::StagedFile file(directory.get());
        EXPECT_EQ(file.placeNew("free"), base::posixError(EINVAL)) << "nothing written yet";
        ASSERT_EQ(file.write("mine"), std::nullopt);
        // Taken names, a dangling link among them, stay as they are; the
        // temporary waits for the next name.
        EXPECT_EQ(file.placeNew("taken"), base::posixError(EEXIST));
        EXPECT_EQ(file.placeNew("dangling"), base::posixError(EEXIST));
        EXPECT_EQ(file.placeNew("free"), std::nullopt);
        EXPECT_EQ(file.placeNew("again"), base::posixError(EINVAL)) << "placed once only";
    }
    {
        base::StagedFile abandoned(directory.get());
        ASSERT_EQ(abandoned.write("never placed"), std::nullopt);
    }
    EXPECT_EQ(contents(folder.path() / "taken"), "theirs");
    EXPECT_EQ(contents(folder.path() / "free"), "mine");
    EXPECT_FALSE(fs::exists(folder.path() / "elsewhere"));
    EXPECT_EQ(names(folder.path()), (std::set<std::string>{"dangling", "free", "taken"}));
}

}  // namespace
