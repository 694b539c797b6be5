// The application as a real process on the virtual SoC: every signal that
// ends it runs the orderly stop and closes the session log, and on a real X
// server (Xvfb) its main window maps and SIGTERM still ends it cleanly.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include "ApplicationHome.h"
#include "ProcessRunner.h"
#include "ProcessWatch.h"
#include "VirtualDisplay.h"

namespace {

std::filesystem::path applicationProgram()
{
    return std::filesystem::path(KELVANE_TEST_BUNDLE_DIR) / "Contents" / "MacOS" / "Kelvane";
}

}  // namespace

TEST(ApplicationShutdown, EverySignalThatEndsTheApplicationStopsItsWorkAndClosesTheSessionLog)
{
    struct Row {
        const char* what;
        std::vector<int> signals;
    };
    const Row rows[] = {
        {"SIGTERM", {SIGTERM}},
        {"SIGINT", {SIGINT}},
        {"SIGHUP, as a closed terminal sends it", {SIGHUP}},
        {"SIGTERM at once followed by SIGHUP, as an ending session sends them", {SIGTERM, SIGHUP}},
    };
    const auto program = applicationProgram();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ApplicationHome home;
        ScopedEnvironment display("QT_QPA_PLATFORM", "offscreen");
        const auto logFile = home.logFile();

        ChildProcess application(program, {});
        ASSERT_GT(application.pid(), 0);
        // Running: the chip check passed and monitoring started.
        ASSERT_TRUE(eventually([&] {
            return readFile(logFile).find("] Monitor: starting (") != std::string::npos ||
                   processHasEnded(application.pid());
        }));
        ASSERT_FALSE(processHasEnded(application.pid())) << readFile(logFile);
        for (const int number : row.signals) {
            application.signal(number);
        }
        ASSERT_TRUE(eventually([&] { return processHasEnded(application.pid()); }));
        const int status = application.collect();
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);

        const std::string log = readFile(logFile);
        EXPECT_EQ(linesEnding(log, "Cleanup: stopping all tasks"), 1) << log;
        EXPECT_EQ(linesEnding(log, "App terminating"), 1) << log;
        EXPECT_EQ(linesEnding(log, "=== Session End ==="), 1) << log;
        EXPECT_LT(log.find("] Cleanup: stopping all tasks"), log.find("] App terminating"));
        EXPECT_LT(log.find("] App terminating"), log.find("] === Session End ==="));
    }
}

TEST(ApplicationShutdown, OnARealXServerTheMainWindowMapsAndSIGTERMEndsTheApplicationCleanly)
{
    ApplicationHome home;
    const VirtualDisplay server(home.home.path(), 1600, 1200);
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    const std::string display = server.name();

    ScopedEnvironment platformVariable("QT_QPA_PLATFORM", "xcb");
    ScopedEnvironment displayVariable("DISPLAY", display);
    ChildProcess application(applicationProgram(), {});
    ASSERT_GT(application.pid(), 0);

    const std::string title = "Kelvane – Stress Test: Power and Thermal Telemetry for Mac";
    ASSERT_TRUE(eventually([&] {
        if (processHasEnded(application.pid())) {
            return true;
        }
        return server.showsWindow(title);
    })) << "the main window never mapped";
    ASSERT_FALSE(processHasEnded(application.pid())) << readFile(home.logFile());

    application.signal(SIGTERM);
    ASSERT_TRUE(eventually([&] { return processHasEnded(application.pid()); }));
    const int status = application.collect();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string log = readFile(home.logFile());
    EXPECT_EQ(linesEnding(log, "Cleanup: stopping all tasks"), 1) << log;
    EXPECT_EQ(linesEnding(log, "App terminating"), 1) << log;
    EXPECT_LT(log.find("] App terminating"), log.find("] === Session End ==="));
    // Xvfb has no system tray: said once, and the application went on.
    EXPECT_EQ(linesEnding(log, "MenuBarExtra: the desktop has no system tray; going on without the menu-bar extra"), 1)
        << log;
    // The session log is closed: its last line is the end.
    EXPECT_TRUE(log.ends_with("] === Session End ===\n")) << log;
}

TEST(ApplicationShutdown, ASecondLaunchLeavesTheRunningApplicationAndItsLogAloneAndExits)
{
    ApplicationHome home;
    ScopedEnvironment display("QT_QPA_PLATFORM", "offscreen");
    ChildProcess first(applicationProgram(), {});
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(eventually([&] {
        return readFile(home.logFile()).find("] Monitor: starting (") != std::string::npos ||
               processHasEnded(first.pid());
    }));

    const ProcessResult second = runProcess(applicationProgram(), {}, std::chrono::seconds(20));
    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_FALSE(processHasEnded(first.pid()));
    // The second launch neither rotated nor wrote the running one's log.
    EXPECT_FALSE(std::filesystem::exists(home.logFile().parent_path() / "previous_session.log"));
    std::string log = readFile(home.logFile());
    EXPECT_EQ(log.find("=== Kelvane Session Start ==="), log.rfind("=== Kelvane Session Start ===")) << log;

    first.signal(SIGTERM);
    ASSERT_TRUE(eventually([&] { return processHasEnded(first.pid()); }));
    const int status = first.collect();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    log = readFile(home.logFile());
    EXPECT_TRUE(log.ends_with("] === Session End ===\n")) << log;
}
