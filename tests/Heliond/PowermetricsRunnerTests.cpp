// The runner in this process, its loop turned by the test, so that a child's
// end can be made to arrive after a newer child has started.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include "DaemonProcess.h"
#include "EventLoop.h"
#include "FakePowermetricsTool.h"
#include "PowermetricsRunner.h"
#include "TemporaryDirectory.h"

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

class PowermetricsRunnerTest : public ::testing::Test {
protected:
    PowermetricsRunnerTest() : tool_(temporary_.path(), KELVANE_TEST_FAKE_POWERMETRICS) {}

    // Turns the loop until the condition holds (at most ten seconds).
    template <class Condition>
    bool turnUntil(Condition condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            loop_.runOnce(10);
        }
        return true;
    }

    std::optional<std::string> latest() const
    {
        return runner_.latest() ? std::optional(*runner_.latest()) : std::nullopt;
    }

    TemporaryDirectory temporary_;
    FakePowermetricsTool tool_;
    heliond::EventLoop loop_;
    std::vector<std::string> log_;
    PowermetricsRunner runner_{loop_, tool_.path().native(), [this](const std::string& line) { log_.push_back(line); }};
};

TEST_F(PowermetricsRunnerTest, TheLateEndOfAnEarlierChildLeavesTheCurrentOneAlone)
{
    runner_.start();
    const pid_t first = runner_.childPid();
    ASSERT_GT(first, 0);
    auto tool = tool_.attach(first);
    ASSERT_TRUE(tool);
    ASSERT_TRUE(tool->writeOutput("A1\0A2 never ends"s));
    ASSERT_TRUE(turnUntil([&] { return latest() == "A1"; }));

    // The first child ends; before its end is collected, a fetch finds it not
    // running and starts another.
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(waitUntilProcessEnded(first));
    EXPECT_FALSE(runner_.isChildRunning());
    runner_.start();
    const pid_t second = runner_.childPid();
    ASSERT_NE(second, first);
    EXPECT_EQ(latest(), "A1");

    tool = tool_.attach(second);
    ASSERT_TRUE(tool);
    ASSERT_TRUE(tool->writeOutput("B1\0"s));
    // The first child's end arrives now: logged, and nothing else.
    ASSERT_TRUE(turnUntil([&] { return latest() == "B1" && log_.size() == 3; }));
    EXPECT_EQ(log_[2], "Heliond: powermetrics terminated (status=9)");
    EXPECT_EQ(runner_.childPid(), second);
    EXPECT_TRUE(runner_.isChildRunning());
    ASSERT_TRUE(tool->writeOutput("B2\0"s));
    EXPECT_TRUE(turnUntil([&] { return latest() == "B2"; }));
}

}  // namespace
