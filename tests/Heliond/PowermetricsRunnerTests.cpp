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
    PowermetricsRunnerTest()
        : tool_(temporary_.path(), KELVANE_TEST_FAKE_POWERMETRICS)
    {}

    // Turns the loop until the condition holds (at most ten seconds).
    template <class Condition> bool turnUntil(Condition condition)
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

// The runner's own clock, turned by the test.
class PowermetricsRunnerClockTest : public PowermetricsRunnerTest {
protected:
    PowermetricsRunner makeRunner(std::string toolPath)
    {
        return PowermetricsRunner(
            loop_, std::move(toolPath), [this](const std::string& line) { log_.push_back(line); },
            heliond::SampleFramer::defaultCapacity, [this] { return now_; });
    }

    // Starts a child and has it deliver its first sample.
    std::unique_ptr<FakePowermetricsTool::Instance> startDelivering(PowermetricsRunner& runner, std::string_view sample)
    {
        runner.startUnlessBackingOff();
        auto tool = tool_.attach(runner.childPid());
        if (!tool || !tool->writeOutput(sample) || !turnUntil([&] { return runner.latest() != nullptr; })) {
            ADD_FAILURE() << "the child delivered no sample";
            return nullptr;
        }
        return tool;
    }

    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

TEST_F(PowermetricsRunnerClockTest, ASampleOlderThanThreeSecondsIsServedAsNone)
{
    auto runner = makeRunner(tool_.path().native());
    const auto tool = startDelivering(runner, "S1\0"s);
    ASSERT_TRUE(tool);
    const auto fresh = [&runner] { return runner.freshLatest() ? std::optional(*runner.freshLatest()) : std::nullopt; };
    EXPECT_EQ(fresh(), "S1");

    // The tool stalls: its last sample stays live for three seconds, no longer.
    now_ += 3s;
    EXPECT_EQ(fresh(), "S1");
    now_ += 1ms;
    EXPECT_EQ(fresh(), std::nullopt);
    EXPECT_TRUE(runner.isChildRunning());

    // A new sample is live again, for three seconds from its arrival.
    ASSERT_TRUE(tool->writeOutput("S2\0"s));
    ASSERT_TRUE(turnUntil([&] { return fresh() == "S2"; }));
    now_ += 3s;
    EXPECT_EQ(fresh(), "S2");
}

TEST_F(PowermetricsRunnerClockTest, FailedStartsBackOffFromOneSecondDoublingUpToThirty)
{
    auto runner = makeRunner((temporary_.path() / "missing").native());
    // One start, and one more at once; every further request finds the
    // restart held off until its time.
    for (int request = 0; request < 1000; ++request) {
        runner.startUnlessBackingOff();
    }
    EXPECT_EQ(runner.startAttempts(), 2u);

    struct Step {
        std::chrono::milliseconds advance;
        std::uint64_t attempts;
    };
    const std::vector<Step> steps{
        {999ms, 2}, {1ms, 3}, {2s, 4}, {4s, 5}, {8s, 6}, {15s, 6}, {1s, 7}, {30s, 8}, {29s, 8}, {1s, 9},
    };
    for (const Step& step : steps) {
        now_ += step.advance;
        runner.startUnlessBackingOff();
        runner.startUnlessBackingOff();
        EXPECT_EQ(runner.startAttempts(), step.attempts) << "after " << step.advance.count() << " ms more";
    }
    // The failure once, each change of the delay once.
    EXPECT_EQ(log_, (std::vector<std::string>{
                        "Heliond: failed to start powermetrics: No such file or directory",
                        "Heliond: next powermetrics start in 1 s",
                        "Heliond: next powermetrics start in 2 s",
                        "Heliond: next powermetrics start in 4 s",
                        "Heliond: next powermetrics start in 8 s",
                        "Heliond: next powermetrics start in 16 s",
                        "Heliond: next powermetrics start in 30 s",
                    }));
}

TEST_F(PowermetricsRunnerClockTest, AChildThatDeliveredIsRestartedAtOnceAfterItEnds)
{
    auto runner = makeRunner(tool_.path().native());
    ASSERT_TRUE(startDelivering(runner, "S1\0"s));
    const pid_t first = runner.childPid();
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(waitUntilProcessEnded(first));
    ASSERT_TRUE(turnUntil([&] { return !runner.isChildRunning(); }));

    runner.startUnlessBackingOff();
    EXPECT_EQ(runner.startAttempts(), 2u);
    EXPECT_TRUE(runner.isChildRunning());
    EXPECT_EQ(*runner.freshLatest(), "S1") << "the killed child's sample, while it is fresh";
    killOwnChild(runner.childPid());
}

}  // namespace
