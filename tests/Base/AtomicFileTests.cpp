// Atomic writes in a real folder: whole files or none, never through a link
// planted at the target's or the temporary's name, nothing left behind; on a
// full file system; files a user chose, through links and with their
// permissions; and the temporaries of killed writers tidied.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Base/AtomicFile.h"
#include "Base/Io.h"
#include "FullFileSystem.h"
#include "KilledSave.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "TemporaryName.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as empty text, just like an empty file, so a comparison with
// "" says nothing about whether the file exists.
std::string contents(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Writes in place and follows links, unlike the writers under test. The stream dies at the end of
// the statement, so the bytes are in the file when this returns.
void put(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Lists links by their own names without following them, and includes hidden entries, so a
// temporary left behind shows up as an extra name. The set makes comparisons independent of the
// folder's own order.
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
    // The name source is set outside this object, so the object's scope decides how long the
    // chosen names last; keep it around just the write that needs them.
    ChosenTemporaryNames() { base::detail::setTemporaryNameSource(next); }
    ~ChosenTemporaryNames() { base::detail::setTemporaryNameSource(nullptr); }

private:
    static std::string next()
    {
        // The count lives as long as the process and is not reset by a new object: calls one and
        // two give the planted name, call three gives ".tmp-fresh-3". A writer therefore has to
        // get past the same taken name twice.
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
    // Empty text over 100000 bytes shows that no tail of the older content survives, and that
    // writing nothing still counts as a write.
    EXPECT_EQ(base::writeFileAtomically(target, "", {.mode = 0600}), std::nullopt);
    EXPECT_EQ(contents(target), "");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // 0077 covers the group and other bits; none of them may be left from the earlier writes,
    // which used the default mode.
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
        // The folder is already open here, so the refusal concerns the name alone: "a/b" would
        // lead into another folder, and the empty name, "." and ".." name no file in this one.
        const auto failure = base::writeFileAtomically(directory.get(), name, "new");
        ASSERT_TRUE(failure) << name;
        EXPECT_EQ(failure->code, EINVAL);
    }
    // A write the file system refuses half-way: the process may write no file
    // larger than 1 KiB.
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG, which the writer can report.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit goes down. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    small.rlim_cur = 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // 8192 bytes against a limit of 1024: the file system can take the first part and refuse the
    // rest, which leaves a partly written temporary for the writer to clear away.
    const auto failure = base::writeFileAtomically(directory.get(), "record", std::string(8192, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, previous);
    // The limit and the signal's handling are restored before this check, because a failed ASSERT
    // leaves the test at once and later tests in the process would inherit both.
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, base::posixError(EFBIG));
    EXPECT_EQ(failure->domain, "POSIX");

    // A folder that is gone.
    const auto missing = base::writeFileAtomically(folder.path() / "absent" / "record", "new");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code, ENOENT);

    // Checked once after all the failures above, so a single one that touched the record or left a
    // temporary fails here.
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
        // The source hands out ".tmp-planted" twice, and both times the name is taken by the link.
        // Opening it without insisting on a new file would write into the victim.
        EXPECT_EQ(base::writeFileAtomically(folder.path() / "record", "new"), std::nullopt);
    }
    EXPECT_EQ(contents(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(folder.path() / "record"));
    EXPECT_EQ(contents(folder.path() / "record"), "new");
    // The planted link must survive as well: a writer that cleared the name to use it would be
    // deleting an entry it did not make.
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
        // The braces end the staged file's life before the folder is listed, so the names below
        // also show what its destructor leaves.
        base::StagedFile file(directory.get());
        EXPECT_EQ(file.placeNew("free"), base::posixError(EINVAL)) << "nothing written yet";
        ASSERT_EQ(file.write("mine"), std::nullopt);
        // Taken names, a dangling link among them, stay as they are; the
        // temporary waits for the next name.
        EXPECT_EQ(file.placeNew("taken"), base::posixError(EEXIST));
        // The link's target does not exist, so a check that follows links would call this name
        // free. The name itself is taken, and "elsewhere" must not come into being through it.
        EXPECT_EQ(file.placeNew("dangling"), base::posixError(EEXIST));
        // The two refusals before this did not use up the temporary: the same written bytes go to
        // the next name that is free.
        EXPECT_EQ(file.placeNew("free"), std::nullopt);
        EXPECT_EQ(file.placeNew("again"), base::posixError(EINVAL)) << "placed once only";
    }
    {
        // Written but never placed: leaving the scope has to remove its temporary, which the list
        // of names below confirms.
        base::StagedFile abandoned(directory.get());
        ASSERT_EQ(abandoned.write("never placed"), std::nullopt);
    }
    EXPECT_EQ(contents(folder.path() / "taken"), "theirs");
    EXPECT_EQ(contents(folder.path() / "free"), "mine");
    EXPECT_FALSE(fs::exists(folder.path() / "elsewhere"));
    EXPECT_EQ(names(folder.path()), (std::set<std::string>{"dangling", "free", "taken"}));
}

TEST(AtomicFile, AFullFileSystemLeavesTheEarlierFileWholeAndNoTemporary)
{
    FullFileSystem disk;
    if (!disk.available()) {
        GTEST_SKIP() << disk.problem();
    }
    const std::string earlier(20000, 'e');
    put(disk.path() / "record", earlier);
    ASSERT_TRUE(disk.fill(4096));
    // Twice the size of the earlier file, so the new content does not fit in the space that file
    // takes up.
    const std::string bigger(40000, 'n');
    const auto directory = base::openDirectory(disk.path());
    ASSERT_TRUE(directory);

    // Each row wraps one way of writing and returns its failure, so that all of them face the same
    // full disk and the same checks.
    struct Row {
        const char* what;
        std::function<std::optional<base::Error>()> write;
    };
    const Row rows[] = {
        {"by path", [&] { return base::writeFileAtomically(disk.path() / "record", bigger); }},
        {"in a folder", [&] { return base::writeFileAtomically(directory.get(), "record", bigger); }},
        {"not durable", [&] { return base::writeFileAtomically(disk.path() / "record", bigger, {.durable = false}); }},
        {"a chosen file", [&] { return base::writeChosenFile(disk.path() / "record", bigger); }},
        {"a new file",
         [&] {
             base::StagedFile file(directory.get());
             // Space may run out while writing or while placing. The first failure is returned as
             // it is, and placing is tried only after a complete write.
             auto failure = file.write(bigger);
             return failure ? failure : file.placeNew("another");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The rows share one disk and run in order. A row that damaged the record or left a
        // temporary would also spoil the checks of those after it.
        EXPECT_EQ(row.write(), base::posixError(ENOSPC));
        // Compared as a plain truth value, so a failure does not print two texts of many thousand
        // characters.
        EXPECT_TRUE(contents(disk.path() / "record") == earlier);
        EXPECT_EQ(disk.names(), std::set<std::string>{"record"});
    }
}

TEST(AtomicFile, AChosenFileIsWrittenThroughItsLinksAndKeepsItsPermissions)
{
    TemporaryDirectory home;
    const fs::path chosen = home.path() / "chosen";
    const fs::path elsewhere = home.path() / "elsewhere";
    fs::create_directory(chosen);
    fs::create_directory(elsewhere);
    // The mask can only be read by setting it, so a passing value goes in and the real one is put
    // back at once. With a mask of 022, the expected 0666 & ~mask is 0644.
    const mode_t mask = ::umask(022);
    ::umask(mask);

    struct Row {
        const char* what;
        std::function<void()> arrange;  // makes chosen/export.csv
        fs::path written;               // where the bytes must land
        mode_t mode;                    // its permissions afterwards
    };
    // Permissions are set after the file is made, since the mask would otherwise take bits away:
    // 0664 under a mask of 022 would come out as 0644.
    const auto regular = [](const fs::path& path, mode_t mode) {
        put(path, "earlier");
        fs::permissions(path, fs::perms(mode));
    };
    const Row rows[] = {
        {"a new file gets the usual permissions", [] {}, chosen / "export.csv", 0666 & ~mask},
        {"an existing private file stays private", [&] { regular(chosen / "export.csv", 0600); }, chosen / "export.csv",
         0600},
        {"an existing shared file stays shared", [&] { regular(chosen / "export.csv", 0664); }, chosen / "export.csv",
         0664},
        {"a link leads to the file it names, which keeps its permissions",
         [&] {
             regular(elsewhere / "target.csv", 0640);
             // A relative target counts from the folder that holds the link, not from the working
             // directory, so this leads from "chosen" across to "elsewhere".
             fs::create_symlink("../elsewhere/target.csv", chosen / "export.csv");
         },
         elsewhere / "target.csv", 0640},
        {"a chain of links, one of them absolute",
         [&] {
             regular(elsewhere / "target.csv", 0600);
             // The first link is absolute and the second relative, so the writer must resolve each
             // from its own place: "target.csv" is to be looked for in "elsewhere", not in
             // "chosen".
             fs::create_symlink(elsewhere / "middle.csv", chosen / "export.csv");
             fs::create_symlink("target.csv", elsewhere / "middle.csv");
         },
         elsewhere / "target.csv", 0600},
        {"a dangling link of one's own, outside a shared folder, makes the file it names",
         [&] { fs::create_symlink("../elsewhere/target.csv", chosen / "export.csv"); }, elsewhere / "target.csv",
         0666 & ~mask},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Both folders are made anew for each row, so that a link or file from an earlier row
        // cannot decide a later one.
        fs::remove_all(chosen);
        fs::remove_all(elsewhere);
        fs::create_directory(chosen);
        fs::create_directory(elsewhere);
        row.arrange();
        // Noted before the write, as a writer that renamed its temporary onto the chosen name
        // would turn the link into a regular file.
        const bool wasLink = fs::is_symlink(chosen / "export.csv");

        ASSERT_EQ(base::writeChosenFile(chosen / "export.csv", "new", 0666), std::nullopt);
        EXPECT_EQ(contents(row.written), "new");
        EXPECT_EQ(fs::is_symlink(chosen / "export.csv"), wasLink) << "a link stays a link";
        struct stat info {};
        // lstat looks at the entry itself, so a link put where the regular file belongs would not
        // pass.
        ASSERT_EQ(::lstat(row.written.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        // 07777 also takes in the set-id and sticky bits, so none of these may appear along with
        // the expected permissions.
        EXPECT_EQ(info.st_mode & 07777, row.mode);
        // Both folders are searched because a temporary may be made beside the link or beside the
        // file it leads to.
        for (const fs::path& folder : {chosen, elsewhere}) {
            for (const std::string& name : names(folder)) {
                EXPECT_FALSE(name.starts_with(".tmp-")) << folder << " keeps " << name;
            }
        }
    }

    // What cannot be written through stays as it was.
    fs::create_symlink("loop-b", chosen / "loop-a");
    fs::create_symlink("loop-a", chosen / "loop-b");
    // Each link names the other, so following them never reaches a file. The writer has to give up
    // with ELOOP and leave both links in place.
    EXPECT_EQ(base::writeChosenFile(chosen / "loop-a", "new"), base::posixError(ELOOP));
    fs::create_directory(chosen / "folder");
    fs::create_symlink("folder", chosen / "to-folder");
    // Here the link does resolve, but to a folder, which cannot take the bytes. It must neither be
    // replaced nor receive a file inside.
    EXPECT_EQ(base::writeChosenFile(chosen / "to-folder", "new"), base::posixError(EINVAL));
    EXPECT_TRUE(fs::is_symlink(chosen / "loop-a"));
    EXPECT_TRUE(fs::is_directory(chosen / "folder"));
    EXPECT_TRUE(fs::is_empty(chosen / "folder"));
}

// Runs the write as `user` (in a child with that user's ids and group only):
// nothing when it succeeded, else its failure's code and message.
std::optional<base::Error> writeChosenFileAs(uid_t user, const fs::path& path, std::string_view bytes)
{
    // No child is needed when the process already is that user, so a row run as root writes right
    // here.
    if (user == ::geteuid()) {
        return base::writeChosenFile(path, bytes);
    }
    int channel[2];
    if (::pipe(channel) != 0) {
        return base::posixError(errno);
    }
    // Changing ids cannot be undone once root is given up for good, so a child does it and the
    // test process stays root for the next rows.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const gid_t group = user;
        std::string report = "-";
        // The order matters: groups go first and the user id last, because a process that is no
        // longer root may not change its groups. Setting the real, effective and saved ids
        // together leaves no way back.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 ||
            ::setresuid(user, user, user) != 0) {
            report = "cannot become the user";
        } else if (const auto failure = base::writeChosenFile(path, bytes)) {
            report = std::to_string(failure->code) + " " + failure->message;
        }
        // The result crosses to the parent as text: "-" for success, else the code, a blank and
        // the message. _exit then ends the child without running the test program's exit handlers
        // or flushing its copied output buffers.
        static_cast<void>(base::writeAll(channel[1], report));
        ::_exit(0);
    }
    ::close(channel[1]);
    const base::UniqueFd reading(channel[0]);
    // The parent has closed its own write end, so the read can end when the child exits. Reading
    // comes before waiting, which lets the child finish its report first.
    const std::string report = base::readUpTo(reading.get(), 4096).value_or("no report");
    int status = 0;
    base::waitForChild(child, &status);
    if (report == "-") {
        return std::nullopt;
    }
    // A report of "13 some reason" splits at the first blank into code 13 and "some reason". Text
    // without a leading number gives code 0, which the caller's check for EACCES does not accept.
    const std::size_t space = report.find(' ');
    return base::Error{base::kPosixErrorDomain, std::atoi(report.substr(0, space).c_str()),
                       space == std::string::npos ? report : report.substr(space + 1)};
}

TEST(AtomicFile, AChosenFileInASharedFolderIsWrittenOnlyWhereTheUsersOwnEntriesLead)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can act as another user here";
    }
    // Another local user plants links and files in a sticky folder that
    // everyone can write to, as /tmp; the exporter is a normal user or root.
    constexpr uid_t other = 65534;
    // The exit code is checked so that a link that could not be planted fails the test, instead of
    // letting a row pass with nothing in the way.
    const auto asOther = [](const std::vector<std::string>& command) {
        const ProcessResult result = runProcessAsUser(other, command);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
    };
    const auto unchanged = [](const fs::path& path, const std::string& text) {
        EXPECT_EQ(contents(path), text) << path;
    };

    for (const uid_t exporter : {uid_t{4321}, uid_t{0}}) {
        SCOPED_TRACE(exporter == 0 ? "as root" : "as a normal user");
        TemporaryDirectory top;
        // Both the exporter and the other user must be able to pass through the top folder to
        // reach the entries below it.
        fs::permissions(top.path(), fs::perms(0755));
        const fs::path shared = top.path() / "shared";
        const fs::path home = top.path() / "home";
        fs::create_directory(shared);
        // 01777 lets everyone create entries, while the sticky bit keeps users from removing or
        // renaming those of others.
        fs::permissions(shared, fs::perms(01777));
        fs::create_directory(home);
        ASSERT_EQ(::chown(home.c_str(), exporter, exporter), 0);
        fs::permissions(home, fs::perms(0700));
        // lchown changes the link itself. chown would follow it and give away the file it names,
        // or fail on a dangling link.
        const auto own = [&](const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), exporter, exporter), 0); };
        const auto ownFile = [&](const fs::path& path, mode_t mode) {
            put(path, "earlier");
            fs::permissions(path, fs::perms(mode));
            own(path);
        };
        ownFile(home / ".bashrc", 0600);

        // `refused` says whether the write must fail, and `check` looks at the files afterwards,
        // since an error alone would not show that nothing was touched.
        struct Row {
            const char* what;
            std::function<void()> arrange;
            fs::path chosen;
            bool refused;
            std::function<void()> check;  // what must hold afterwards
        };
        const Row rows[] = {
            {"another user's link to the exporter's private file",
             [&] {
                 // ln -s does not look at its target, so the other user can name a file in a
                 // folder it may not even enter. Only the exporter's rights would make the link
                 // work.
                 asOther({"ln", "-s", home / ".bashrc", shared / "export.csv"});
             },
             shared / "export.csv", true,
             [&] {
                 unchanged(home / ".bashrc", "earlier");
                 EXPECT_TRUE(fs::is_symlink(shared / "export.csv"));
             }},
            {"another user's dangling link into the exporter's folder",
             [&] {
                 asOther({"ln", "-s", home / ".profile-new", shared / "export.csv"});
             },
             shared / "export.csv", true, [&] { EXPECT_FALSE(fs::exists(home / ".profile-new")); }},
            {"another user's link as a folder of the path",
             [&] {
                 // The last name of the path is harmless here. The link stands in for a folder on
                 // the way, so checking the final entry alone would miss it.
                 asOther({"ln", "-s", home, shared / "into"});
             },
             shared / "into" / "export.csv", true, [&] { EXPECT_FALSE(fs::exists(home / "export.csv")); }},
            {"another user's file that everyone may write",
             [&] {
                 // chmod comes after the write because the mask would hold back the group and
                 // other write bits. The exporter could open this file, so the refusal has to come
                 // from its owner.
                 asOther({"sh", "-c", "printf theirs > \"$1\" && chmod 666 \"$1\"", "sh", shared / "export.csv"});
             },
             shared / "export.csv", true,
             [&] {
                 unchanged(shared / "export.csv", "theirs");
                 struct stat info {};
                 ASSERT_EQ(::lstat((shared / "export.csv").c_str(), &info), 0);
                 EXPECT_EQ(info.st_uid, other);
             }},
            {"the exporter's own dangling link",
             [&] {
                 // Refused even though the exporter owns the link: outside a shared folder, the
                 // same kind of dangling link makes the file it names.
                 fs::create_symlink(home / "new.csv", shared / "export.csv");
                 own(shared / "export.csv");
             },
             shared / "export.csv", true, [&] { EXPECT_FALSE(fs::exists(home / "new.csv")); }},
            {"the exporter's own link to its own file",
             [&] {
                 // With both the link and the file belonging to the exporter, the write goes
                 // through to the file and the link stays.
                 ownFile(home / "mine.csv", 0640);
                 fs::create_symlink(home / "mine.csv", shared / "export.csv");
                 own(shared / "export.csv");
             },
             shared / "export.csv", false,
             [&] {
                 unchanged(home / "mine.csv", "new");
                 EXPECT_TRUE(fs::is_symlink(shared / "export.csv"));
             }},
            {"the exporter's own file", [&] { ownFile(shared / "export.csv", 0600); }, shared / "export.csv", false,
             [&] { unchanged(shared / "export.csv", "new"); }},
            {"a new name", [] {}, shared / "export.csv", false,
             [&] {
                 // The owner is checked to show that the write really ran under the exporter's id
                 // and not as the root process that runs the test.
                 struct stat info {};
                 ASSERT_EQ(::lstat((shared / "export.csv").c_str(), &info), 0);
                 EXPECT_EQ(info.st_uid, exporter);
                 unchanged(shared / "export.csv", "new");
             }},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            // remove() deletes a link and not what it names, so the home folder is untouched. A
            // name that is absent is no error, which suits rows that planted only one of the two
            // or nothing.
            for (const fs::path& planted : {shared / "export.csv", shared / "into"}) {
                fs::remove(planted);
            }
            row.arrange();
            const std::optional<base::Error> failure = writeChosenFileAs(exporter, row.chosen, "new");
            EXPECT_EQ(failure.has_value(), row.refused) << (failure ? failure->message : "written");
            if (failure) {
                EXPECT_EQ(failure->code, EACCES);
                // The plain system text would not tell the user what stood in the way, so a
                // refusal must carry a message of its own along with the code.
                EXPECT_NE(failure->message, base::posixError(EACCES).message) << "the reason says which entry";
            }
            row.check();
            // Repeated after every row, as each write runs with rights that could change this
            // file.
            unchanged(home / ".bashrc", "earlier");
            for (const std::string& name : names(shared)) {
                EXPECT_FALSE(name.starts_with(".tmp-")) << "left behind: " << name;
            }
        }
    }
}

TEST(AtomicFile, AFileRootWritesOverKeepsItsOwner)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root gives a file to another user";
    }
    TemporaryDirectory folder;
    const fs::path file = folder.path() / "export.csv";
    put(file, "theirs");
    // The user and group ids differ on purpose, so that a writer mixing them up, or keeping just
    // one, is caught.
    ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
    ASSERT_EQ(base::writeChosenFile(file, "new"), std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 4322u);
    // A root program's own write never follows the name's owner.
    ASSERT_EQ(base::writeFileAtomically(file, "mine"), std::nullopt);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // This write puts a new file, made by root, in the old one's place, so ownership passes to
    // root. The chosen-file write above is the one that carries the owner over.
    EXPECT_EQ(info.st_uid, 0u);
}

TEST(AtomicFile, TheTemporariesOfKilledWritersAreTidiedAndLiveOnesKept)
{
    TemporaryDirectory folder;
    const auto directory = base::openDirectory(folder.path());
    put(folder.path() / "record", "earlier");

    // Writers killed in the middle of a save: their temporary is written,
    // not yet renamed.
    ASSERT_TRUE(leaveASaveKilledMidway(folder.path()));
    ASSERT_TRUE(leaveASaveKilledMidway(folder.path()));
    // This process's own save, under way.
    base::StagedFile live(directory.get());
    // Writing creates the temporary, so from here on the folder holds one that looks like those of
    // the killed writers but has a living owner.
    ASSERT_EQ(live.write("live"), std::nullopt);
    // Names that are not the writer's temporaries, or no regular files.
    put(folder.path() / ".tmp-planted", "theirs");
    // The ending looks like a temporary's name but does not stand at the start, so a search
    // anywhere in the name would wrongly take this file.
    put(folder.path() / "notes.tmp-abcdefghijkl", "theirs");
    fs::create_directory(folder.path() / ".tmp-aaaaaaaaaaaa");
    fs::create_symlink("record", folder.path() / ".tmp-bbbbbbbbbbbb");
    // This name and the two above have the form ".tmp-" and twelve letters, so only the kind of
    // entry spares them. A plain open of a FIFO for reading would also wait for a writer and hang
    // the tidying.
    ASSERT_EQ(::mkfifo((folder.path() / ".tmp-cccccccccccc").c_str(), 0600), 0);
    const auto before = names(folder.path());
    // The record, two killed saves, the live one, and the five entries just made add up to nine.
    // If the killed saves had left nothing, the count below would prove little.
    ASSERT_EQ(before.size(), 9u);

    EXPECT_EQ(base::removeAbandonedTemporaries(folder.path()), 2);
    const auto after = names(folder.path());
    // Nine less the two abandoned ones. The six names below are known, so the seventh must be the
    // live temporary, whose name the test does not know.
    EXPECT_EQ(after.size(), 7u);
    for (const char* kept : {"record", ".tmp-planted", "notes.tmp-abcdefghijkl", ".tmp-aaaaaaaaaaaa",
                             ".tmp-bbbbbbbbbbbb", ".tmp-cccccccccccc"}) {
        EXPECT_TRUE(after.contains(kept)) << kept;
    }
    EXPECT_EQ(base::removeAbandonedTemporaries(directory.get()), 0) << "the live one stays";
    // The last proof that the live temporary was spared: it can still take the record's place,
    // with its content whole.
    EXPECT_EQ(live.replace("record"), std::nullopt);
    EXPECT_EQ(contents(folder.path() / "record"), "live");
}

}  // namespace
