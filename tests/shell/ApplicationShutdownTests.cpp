// The application as a real process on the virtual SoC: it starts in every
// locale its user may have, every signal that ends it runs the orderly stop
// and closes the session log, on a real X server (Xvfb) its main window maps
// and SIGTERM still ends it cleanly, a start tidies what a save killed midway
// left behind, and the settings it saves as it ends survive a full disk,
// which the session log tells.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ApplicationHome.h"
#include "Base/AtomicFile.h"
#include "FullFileSystem.h"
#include "KilledSave.h"
#include "ProcessRunner.h"
#include "ProcessWatch.h"
#include "UserLocale.h"
#include "VirtualDisplay.h"

namespace {

std::filesystem::path applicationProgram()
{
    return std::filesystem::path(KELVANE_TEST_BUNDLE_DIR) / "Contents" / "MacOS" / "Kelvane";
}

// One run of the application, offscreen in the user's folders given:
// started, then, once it monitors (its chip check passed), `whileItMonitors`
// runs and the signals end it. Its wait status (nothing when it ended by
// itself before it monitored) and its session log.
struct ApplicationRun {
    std::optional<int> status;
    std::string log;
};

ApplicationRun monitorThenEnd(const ApplicationHome& home, const std::vector<int>& signals,
                              const std::function<void()>& whileItMonitors = {})
{
    ScopedEnvironment display("QT_QPA_PLATFORM", "offscreen");
    const auto logFile = home.logFile();
    ChildProcess application(applicationProgram(), {});
    if (application.pid() <= 0) {
        return {};
    }
    eventually([&] {
        return readFile(logFile).find("] Monitor: starting (") != std::string::npos ||
               processHasEnded(application.pid());
    });
    ApplicationRun run;
    if (!processHasEnded(application.pid())) {
        if (whileItMonitors) {
            whileItMonitors();
        }
        for (const int number : signals) {
            application.signal(number);
        }
        eventually([&] { return processHasEnded(application.pid()); });
        run.status = application.collect();
    }
    run.log = readFile(logFile);
    return run;
}

// The same in folders of its own.
ApplicationRun monitorThenEnd(const std::vector<int>& signals)
{
    const ApplicationHome home;
    return monitorThenEnd(home, signals);
}

std::set<std::string> namesIn(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

::testing::AssertionResult endedCleanly(const ApplicationRun& run)
{
    if (!run.status) {
        return ::testing::AssertionFailure() << "it ended before it monitored\n" << run.log;
    }
    if (!WIFEXITED(*run.status)) {
        return ::testing::AssertionFailure()
               << "ended by signal " << (WIFSIGNALED(*run.status) ? WTERMSIG(*run.status) : 0);
    }
    if (WEXITSTATUS(*run.status) != 0) {
        return ::testing::AssertionFailure() << "exit status " << WEXITSTATUS(*run.status);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

// A decimal comma or a Turkish case mapping in the user's locale, or a locale
// that is not installed, changes nothing of how the application reads its
// machine description: it starts on it and monitors.
TEST(ApplicationLaunch, StartsOnItsOwnMachineDescriptionInEveryUserLocale)
{
    for (const UserLocaleCase& row : userLocales()) {
        SCOPED_TRACE(row.what);
        const UserLocale locale(row);
        const ApplicationRun run = monitorThenEnd({SIGTERM});
        EXPECT_TRUE(endedCleanly(run));
        EXPECT_EQ(run.log.find("virtual_soc.plist unusable"), std::string::npos) << run.log;
        EXPECT_NE(run.log.find("] Monitor: starting (profile: VirtualMac1,1, chip: Apple Virtual SoC)"),
                  std::string::npos)
            << run.log;
    }
}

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
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ApplicationRun run = monitorThenEnd(row.signals);
        ASSERT_TRUE(endedCleanly(run));
        const std::string& log = run.log;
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

TEST(ApplicationShutdown, AStartTidiesTheTemporariesOfSavesKilledMidwayAndKeepsLiveOnes)
{
    const ApplicationHome home;
    const std::filesystem::path results = home.resultsFolder();
    std::filesystem::create_directories(results);
    const std::filesystem::path runLogFolder = home.home.path() / "state" / "Kelvane";
    std::filesystem::create_directories(runLogFolder);
    // Saves killed (SIGKILL) after writing their temporary, before its rename.
    for (const std::filesystem::path& folder : {results, results, runLogFolder}) {
        ASSERT_TRUE(leaveASaveKilledMidway(folder));
    }
    // A save of another live process, under way while the application starts.
    const auto directory = base::openDirectory(results);
    base::StagedFile live(directory.get(), {.mode = 0600});
    ASSERT_EQ(live.write("{}"), std::nullopt);
    std::ofstream(results / "Kelvane_M2_1min_20260102_030405.json") << "{}";
    ASSERT_EQ(namesIn(results).size(), 4u);
    ASSERT_EQ(namesIn(runLogFolder).size(), 1u);

    std::set<std::string> left;
    const ApplicationRun run = monitorThenEnd(home, {SIGTERM}, [&] { left = namesIn(results); });
    EXPECT_TRUE(endedCleanly(run));
    EXPECT_EQ(left.size(), 2u);
    EXPECT_TRUE(left.contains("Kelvane_M2_1min_20260102_030405.json"));
    EXPECT_TRUE(namesIn(runLogFolder).empty());
    EXPECT_EQ(live.placeNew("Kelvane_M2_1min_20260102_030406.json"), std::nullopt) << "the live save ends well";
}

TEST(ApplicationShutdown, TheSettingsSavedAtTheEndAreWrittenWithRoomAndLeaveTheEarlierFileWholeOnAFullDisk)
{
    FullFileSystem disk;
    if (!disk.available()) {
        GTEST_SKIP() << disk.problem();
    }
    const std::string earlier = "[SensorIssuesBanner]\ndismissedBuild=7\n";
    struct Row {
        const char* what;
        std::filesystem::path config;
        std::size_t roomLeft;  // the bytes left free on the full disk; none: not filled
        bool saved;
    };
    const TemporaryDirectory roomy;
    const Row rows[] = {
        {"with room", roomy.path() / "config", 0, true},
        // A page left: room for the lock file the settings take, none for them.
        {"on a full disk", disk.path() / "config", 4096, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ApplicationHome home;
        ScopedEnvironment config("XDG_CONFIG_HOME", row.config.string());
        const std::filesystem::path folder = row.config / "Kelvane";
        const std::filesystem::path file = folder / "Kelvane.ini";
        std::filesystem::create_directories(folder);
        std::ofstream(file) << earlier;
        if (!row.saved) {
            ASSERT_TRUE(disk.fill(row.roomLeft));
        }

        // Ending, it saves the main window's place beside what was there.
        const ApplicationRun run = monitorThenEnd(home, {SIGTERM});
        EXPECT_TRUE(endedCleanly(run));
        const std::string now = readFile(file);
        EXPECT_EQ(namesIn(folder), std::set<std::string>{"Kelvane.ini"});
        const std::string line = "Settings: could not save " + file.string() + ": No space left on device";
        if (row.saved) {
            EXPECT_NE(now.find("mainWindowGeometry=@ByteArray("), std::string::npos) << now;
            EXPECT_NE(now.find(earlier), std::string::npos) << now;
            EXPECT_EQ(run.log.find("Settings: could not save"), std::string::npos) << run.log;
        } else {
            EXPECT_EQ(now, earlier);
            // The session log says so, once, with the reason, before the end.
            EXPECT_EQ(linesEnding(run.log, line), 1) << run.log;
            EXPECT_LT(run.log.find(line), run.log.find("] App terminating")) << run.log;
        }
    }
}
