// The real application launched twice where another user took the place of
// its single-instance folder first: the second launch still finds the first
// and steps back, and the first's session log says where the check went.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ApplicationHome.h"
#include "ProcessRunner.h"
#include "ProcessWatch.h"

TEST(SecondLaunch, FindsTheRunningApplicationAlsoWhereAnotherUserTookItsFolderFirst)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    // No private runtime folder, and a shared temporary folder, as /tmp is,
    // in which another user made the single-instance folder first.
    TemporaryDirectory shared;
    ::chmod(shared.path().c_str(), 01777);
    ApplicationHome home;
    ScopedEnvironment display("QT_QPA_PLATFORM", "offscreen");
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", "");
    ScopedEnvironment temporary("TMPDIR", shared.path().string());
    const std::string taken = (shared.path() / ("kelvane-" + std::to_string(::geteuid()))).string();
    const ProcessResult made = runProcessAsUser(65534, {"mkdir", "-m", "0700", taken});
    ASSERT_EQ(made.exitCode, 0) << made.standardError;

    const auto program = std::filesystem::path(KELVANE_TEST_BUNDLE_DIR) / "Contents" / "MacOS" / "Kelvane";
    ChildProcess first(program, {});
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(eventually(
        [&] { return home.log().find("] Monitor: starting (") != std::string::npos || processHasEnded(first.pid()); }));
    const std::string said =
        "] Single instance: " + taken + " belongs to another user (uid 65534); using the private folder " + taken + ".";
    EXPECT_NE(home.log().find(said), std::string::npos) << home.log();

    const ProcessResult second = runProcess(program, {}, std::chrono::seconds(20));
    EXPECT_FALSE(second.timedOut) << "the second launch went on as a second instance";
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_FALSE(processHasEnded(first.pid()));
    const std::string log = home.log();
    EXPECT_EQ(log.find("=== Kelvane Session Start ==="), log.rfind("=== Kelvane Session Start ===")) << log;

    first.signal(SIGTERM);
    ASSERT_TRUE(eventually([&] { return processHasEnded(first.pid()); }));
    const int status = first.collect();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
