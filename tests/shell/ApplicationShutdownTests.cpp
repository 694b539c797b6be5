// The application as a real process on the virtual SoC: every signal that
// ends it runs the orderly stop and closes the session log.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <sstream>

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
    const auto program = std::filesystem::path(KELVANE_TEST_BUNDLE_DIR) / "Contents" / "MacOS" / "Kelvane";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TemporaryDirectory home;
        const std::string folder = home.path().string();
        ScopedEnvironment homeVariable("HOME", folder);
        ScopedEnvironment data("XDG_DATA_HOME", folder + "/data");
        ScopedEnvironment state("XDG_STATE_HOME", folder + "/state");
        ScopedEnvironment config("XDG_CONFIG_HOME", folder + "/config");
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", folder);
        ScopedEnvironment temporary("TMPDIR", folder);
        ScopedEnvironment display("QT_QPA_PLATFORM", "offscreen");
        ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder + "/no-bus");
        const auto logFile = home.path() / "data" / "Kelvane" / "logs" / "last_session.log";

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
