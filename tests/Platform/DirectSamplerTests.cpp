// The fallback collector's root program as a real process, run as root the
// way the administrator prompt runs it. It ends every process of the test
// build's powermetrics tool, which other tests run too, so these tests run
// alone (SERIAL). It signals nothing else and leaves the page cache alone.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "DirectSamplerTestPaths.h"
#include "Platform/AdminShell.h"
#include "ProcessWatch.h"
#include "TemporaryDirectory.h"
#include "TestText.h"

namespace {

using Outcome = platform::AdminShellResult::Outcome;

const std::filesystem::path kSamplesRoot = kDirectSamplerTestSamplesRoot;

// Each user has a folder named by number, such as 7 for user 7. The default is 0 because the tests
// run as root.
std::filesystem::path samplesFolder(uid_t user = 0)
{
    return kSamplesRoot / std::to_string(user);
}

// For application 4321 this is 0/kelvane-pm-4321.plist below the root, so loops for different
// applications write different files.
std::filesystem::path outputFile(pid_t application)
{
    return samplesFolder() / ("kelvane-pm-" + std::to_string(application) + ".plist");
}

// The marker lies in a folder of mode 0700 beside the output, and its mere existence asks the loop
// to end.
std::filesystem::path stopMarker(pid_t application)
{
    return samplesFolder() / "control" / ("kelvane-pm-" + std::to_string(application) + ".stop");
}

// The application here is a sleeping child process that the sampler watches. startLoop returns
// while the loop runs on in the background, so its identifier is kept and TearDown ends what a
// failed test left running.
class DirectSamplerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the sampler runs as root; these tests need root";
        }
    }

    // Runs the sampler as root directly (the application already runs as root).
    platform::AdminShellResult run(const std::vector<std::string>& arguments, const char* host = kDirectSamplerTestHost)
    {
        return shell.runAsAdministrator(host, arguments);
    }
    // Starts the loop for the application process; its process identifier.
    // The quick host's samples take 200 ms instead of the installed
    // program's two seconds.
    pid_t startLoop(pid_t application, const char* host = kDirectSamplerTestHost)
    {
        const auto result = run({std::to_string(application), "0"}, host);
        EXPECT_EQ(result.outcome, Outcome::exited);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        // atoi stops at the first character that is no digit; writing the number back and
        // comparing catches anything extra, such as a second line or text before the number.
        const pid_t loop = std::atoi(result.standardOutput.c_str());
        EXPECT_EQ(result.standardOutput, std::to_string(loop) + "\n") << "only the loop's process identifier";
        loops.push_back(loop);
        return loop;
    }

    void TearDown() override
    {
        for (const pid_t loop : loops) {
            if (!processHasEnded(loop)) {
                ::kill(loop, SIGKILL);  // a loop this test started
            }
        }
    }

    platform::PkexecAdminShell shell;
    ChildProcess application{"/bin/sleep", {"60"}};
    std::vector<pid_t> loops;
};

}  // namespace

TEST_F(DirectSamplerTest, RejectsAnyArgumentsButTwoPlainNumbers)
{
    const std::string pid = std::to_string(application.pid());
    // The cases break the argument count, the digits-only form or the range. 12345678901 does not
    // fit 32 bits; 4294967295 does, but as a user number it equals -1, which system calls such as
    // setreuid take for "leave unchanged" and not for a user.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {pid},
        {pid, "0", "extra"},
        {"abc", "0"},
        {"-1", "0"},
        {"+" + pid, "0"},
        {"0", "0"},
        {"12345678901", "0"},
        {pid, "4294967295"},
        {pid, " 0"},
        {pid, "0x0"},
        {pid + "\n", "0"},
    };
    for (const auto& arguments : cases) {
        const auto result = run(arguments);
        EXPECT_EQ(result.exitStatus, 2) << (arguments.empty() ? "" : arguments[0]);
        EXPECT_TRUE(result.standardOutput.empty());
    }
}

TEST_F(DirectSamplerTest, RefusesWhatItCannotTieToTheAuthorizedUser)
{
    const std::string pid = std::to_string(application.pid());
    // The process runs as user 0, so naming user 1 contradicts it.
    EXPECT_EQ(run({pid, "1"}).exitStatus, 3) << "the process does not run as that user";
    // Linux process identifiers stay below 4194304, so 4999999 cannot exist.
    EXPECT_EQ(run({"4999999", "0"}).exitStatus, 3) << "no such process";

    TemporaryDirectory folder;
    const auto fakePkexec = folder.path() / "pkexec";
    // pkexec passes the caller's user number in PKEXEC_UID; this script takes it from INVOKER.
    // With 5 there and 0 as the argument the two disagree, although the process itself does run as
    // user 0.
    std::ofstream(fakePkexec) << "#!/bin/sh\nPKEXEC_UID=\"$INVOKER\" exec \"$@\"\n";
    ::chmod(fakePkexec.c_str(), 0755);
    platform::PkexecAdminShell throughPkexec(fakePkexec, false);
    {
        ScopedEnvironment invoker("INVOKER", "5");
        const auto result = throughPkexec.runAsAdministrator(kDirectSamplerTestHost, {pid, "0"});
        EXPECT_EQ(result.exitStatus, 3) << "the user is not the one who authenticated";
        EXPECT_EQ(result.errorSummary(), "kelvane-direct-sampler: the user is not the one who authorized the sampler");
    }

    if (::access("/usr/bin/setpriv", X_OK) == 0) {
        const auto unprivileged = folder.path() / "unprivileged";
        std::ofstream(unprivileged)
            << "#!/bin/sh\nexec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\"\n";
        ::chmod(unprivileged.c_str(), 0755);
        platform::PkexecAdminShell asNobody(unprivileged, false);
        EXPECT_EQ(asNobody.runAsAdministrator(kDirectSamplerTestHost, {pid, "65534"}).exitStatus, 3) << "not root";
    }
}

TEST_F(DirectSamplerTest, RefusesFoldersOthersMayChange)
{
    std::filesystem::create_directories(samplesFolder());
    ::chmod(kSamplesRoot.c_str(), 0777);
    EXPECT_EQ(run({std::to_string(application.pid()), "0"}).exitStatus, 4);
    ::chmod(kSamplesRoot.c_str(), 0755);

    // The user's folder replaced by a link to a folder of someone else.
    TemporaryDirectory elsewhere;
    // Clears away an earlier folder or link, which would make creating the link fail. remove_all
    // deletes a link itself and leaves its target alone.
    std::filesystem::remove_all(kSamplesRoot / "7");
    std::filesystem::create_directory_symlink(elsewhere.path(), kSamplesRoot / "7");
    if (::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs setpriv to run a process as another user";
    }
    // The sampler wants a process of user 7; with the root-owned application the run would be
    // refused with status 3 and say nothing about the folder.
    ChildProcess nobody("/usr/bin/setpriv", {"--reuid=7", "--regid=7", "--clear-groups", "/bin/sleep", "60"});
    // setpriv starts as root and changes user afterwards, so the test waits for the change to
    // show. The tab after the 7 keeps a number such as 70 from matching.
    ASSERT_TRUE(eventually([&] {
        return readFile("/proc/" + std::to_string(nobody.pid()) + "/status").find("Uid:\t7\t") != std::string::npos;
    }));
    EXPECT_EQ(run({std::to_string(nobody.pid()), "7"}).exitStatus, 4);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path())) << "nothing written through the link";
    std::filesystem::remove(kSamplesRoot / "7");
}

TEST_F(DirectSamplerTest, LoopWritesSamplesUntilItsStopMarkerAppears)
{
    const pid_t app = application.pid();
    // A marker left from an earlier process with the same identifier could end the new loop at
    // once.
    std::filesystem::remove(stopMarker(app));
    const pid_t loop = startLoop(app);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(outputFile(app)); }));
    const std::string sample = readFile(outputFile(app));
    EXPECT_NE(sample.find("<key>processor</key>"), std::string::npos);
    EXPECT_NE(sample.find("cpu_power"), std::string::npos);

    struct stat info {};
    ASSERT_EQ(::stat(samplesFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat(outputFile(app).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "readable by the user";
    ASSERT_EQ(::stat((samplesFolder() / "control").c_str(), &info), 0);
    // With 0700 only root can create a marker here, while the 0755 folder above lets the user
    // reach the output.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::ofstream(stopMarker(app)).close();
    ASSERT_TRUE(eventually([&] { return processHasEnded(loop); }));
    EXPECT_FALSE(std::filesystem::exists(outputFile(app)));
    EXPECT_FALSE(std::filesystem::exists(outputFile(app).string() + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(stopMarker(app))) << "the loop removes its stop marker";
}

// The loop runs as root for as long as the application does, one sample
// after another: it holds /dev/null three times, its two folders and the
// application's process descriptor, and while the tool runs the tool's; a
// descriptor left open by a sample would pile up as the samples go by (short
// ones here).
TEST_F(DirectSamplerTest, LoopHoldsNoMoreDescriptorsAsSamplesGoBy)
{
    const pid_t app = application.pid();
    std::filesystem::remove(stopMarker(app));
    const pid_t loop = startLoop(app, kDirectSamplerQuickTestHost);
    // The links in the process's fd folder name what each descriptor has open. A multiset keeps
    // repeats, such as /dev/null three times. The error code covers a descriptor closed between
    // listing and reading, which then counts as empty text.
    const auto heldDescriptors = [loop] {
        std::multiset<std::string> held;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(loop) + "/fd", error)) {
            held.insert(std::filesystem::read_symlink(entry.path(), error).string());
        }
        return held;
    };
    // Removing the file first makes its return proof of a new sample; otherwise the old file would
    // satisfy the wait.
    for (int sample = 0; sample < 4; ++sample) {
        std::filesystem::remove(outputFile(app));
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(outputFile(app)); }));
    }
    const std::string processDescriptor = "anon_inode:[pidfd]";
    std::multiset<std::string> held;
    EXPECT_TRUE(eventually([&] {
        held = heldDescriptors();
        const std::size_t processes = held.count(processDescriptor);
        // Three for /dev/null plus two folders make 5; the process descriptors add 1 between tool
        // runs or 2 during one, so the total is 6 or 7. The check is repeated because a snapshot
        // can catch a file open in the middle of a sample.
        return held.size() - processes == 5 && processes >= 1 && processes <= 2;
    })) << "the loop holds "
        << held.size() << " descriptors";
    EXPECT_EQ(held.count("/dev/null"), 3u);
    EXPECT_EQ(held.count(std::filesystem::canonical(samplesFolder()).string()), 1u);
    EXPECT_EQ(held.count(std::filesystem::canonical(samplesFolder() / "control").string()), 1u);

    std::ofstream(stopMarker(app)).close();
    ASSERT_TRUE(eventually([&] { return processHasEnded(loop); }));
}

TEST_F(DirectSamplerTest, LoopEndsWhenTheApplicationIsGone)
{
    const pid_t app = application.pid();
    const pid_t loop = startLoop(app);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(outputFile(app)); }));
    application.signal(SIGKILL);
    // A killed child remains as a zombie until its parent collects it; collecting makes the
    // process disappear altogether.
    application.collect();
    ASSERT_TRUE(eventually([&] { return processHasEnded(loop); }));
    EXPECT_FALSE(std::filesystem::exists(outputFile(app)));
}

TEST_F(DirectSamplerTest, ALaterStartTakesTheLoopOver)
{
    const pid_t app = application.pid();
    const pid_t first = startLoop(app, kDirectSamplerQuickTestHost);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(outputFile(app)); }));
    const pid_t second = startLoop(app, kDirectSamplerQuickTestHost);
    // No stop marker is written before this point: the second start alone ends the first loop.
    ASSERT_TRUE(eventually([&] { return processHasEnded(first); }));
    EXPECT_FALSE(processHasEnded(second));
    std::filesystem::remove(outputFile(app));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(outputFile(app)); }))
        << "the second loop goes on writing";
    std::ofstream(stopMarker(app)).close();
    ASSERT_TRUE(eventually([&] { return processHasEnded(second); }));
}

TEST_F(DirectSamplerTest, EndsEveryProcessOfTheToolAndNoOtherOfTheSameName)
{
    TemporaryDirectory folder;
    // A copy of sleep under this file name carries the process name powermetrics but has another
    // executable path than the tool.
    std::filesystem::copy_file("/bin/sleep", folder.path() / "powermetrics");
    // An interval of 600000 ms is ten minutes, so the tool does not finish a sample during the
    // test.
    ChildProcess tool(kDirectSamplerTestTool, {"-i", "600000"});
    ChildProcess sameName(folder.path() / "powermetrics", {"60"});
    // Until exec, a new child still shows the test program's name and executable, so a loop
    // started earlier could miss the tool.
    ASSERT_TRUE(eventually([&] {
        return readFile("/proc/" + std::to_string(sameName.pid()) + "/comm") == "powermetrics\n" &&
               std::filesystem::read_symlink("/proc/" + std::to_string(tool.pid()) + "/exe") ==
                   std::filesystem::canonical(kDirectSamplerTestTool);
    }));

    const pid_t loop = startLoop(application.pid());
    const int status = tool.collect();
    // The wait status tells a death by SIGTERM from an ordinary exit, which shows that the tool
    // was ended from outside.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_FALSE(processHasEnded(sameName.pid())) << "only the tool, not its name";
    std::ofstream(stopMarker(application.pid())).close();
    ASSERT_TRUE(eventually([&] { return processHasEnded(loop); }));
}
