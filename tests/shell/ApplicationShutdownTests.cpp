// The application as a real process on the virtual SoC: every signal that
// ends it runs the orderly stop and closes the session log, and on a real X
// server (Xvfb) its main window maps and SIGTERM still ends it cleanly.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "ProcessRunner.h"
#include "ProcessWatch.h"
#include "TemporaryDirectory.h"

namespace {

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// How often a line of the log ends with the message.
int linesEnding(const std::string& log, const std::string& message)
{
    int count = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with("] " + message)) {
            ++count;
        }
    }
    return count;
}

// The user's folders of one run, all in a temporary folder.
struct ApplicationHome {
    ApplicationHome()
        : folder(home.path().string()),
          homeVariable("HOME", folder),
          data("XDG_DATA_HOME", folder + "/data"),
          state("XDG_STATE_HOME", folder + "/state"),
          config("XDG_CONFIG_HOME", folder + "/config"),
          runtime("XDG_RUNTIME_DIR", folder),
          temporary("TMPDIR", folder),
          bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder + "/no-bus")
    {
    }

    std::filesystem::path logFile() const { return home.path() / "data" / "Kelvane" / "logs" / "last_session.log"; }

    TemporaryDirectory home;
    std::string folder;
    ScopedEnvironment homeVariable, data, state, config, runtime, temporary, bus;
};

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
    // The server picks a display number that no other server holds (also in the
    // abstract socket namespace, which a check of /tmp/.X11-unix cannot see) and
    // writes it once it takes clients; it must not reset when a client leaves.
    ApplicationHome home;
    const auto numberFile = home.home.path() / "xvfb-display";
    ChildProcess server("/usr/bin/Xvfb", {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "1600x1200x24"},
                        numberFile);
    ASSERT_GT(server.pid(), 0);
    std::string number;
    ASSERT_TRUE(eventually([&] {
        const std::string text = readFile(numberFile);
        if (text.ends_with('\n')) {
            number = text.substr(0, text.size() - 1);
        }
        return !number.empty() || processHasEnded(server.pid());
    })) << "Xvfb did not start";
    ASSERT_FALSE(number.empty()) << "Xvfb ended without a display";
    const std::string display = ":" + number;

    ScopedEnvironment platformVariable("QT_QPA_PLATFORM", "xcb");
    ScopedEnvironment displayVariable("DISPLAY", display);
    ChildProcess application(applicationProgram(), {});
    ASSERT_GT(application.pid(), 0);

    const std::string title = "Kelvane – Stress Test: Power and Thermal Telemetry for Mac";
    ASSERT_TRUE(eventually([&] {
        if (processHasEnded(application.pid())) {
            return true;
        }
        const ProcessResult window = runProcess("/usr/bin/xwininfo", {"-display", display, "-name", title},
                                                std::chrono::seconds(5));
        return window.standardOutput.find("Map State: IsViewable") != std::string::npos;
    })) << "the main window never mapped";
    ASSERT_FALSE(processHasEnded(application.pid())) << readFile(home.logFile());

    application.signal(SIGTERM);
    ASSERT_TRUE(eventually([&] { return processHasEnded(application.pid()); }));
    const int status = application.collect();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    server.signal(SIGTERM);
    server.collect();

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
