// The powermetrics stand-in takes the machine's state from the user's
// activity board while it is fresh.

#include <unistd.h>

#include <gtest/gtest.h>

#include "ActivityRecords.h"
#include "virtualsoc/ActivityBoard.h"
#include "Platform/MachineClock.h"
#include "PowermetricsSamples.h"
#include "ProcessRunner.h"

// Writes one record to the current user's board path, has the built tool take a single 50 ms
// sample, and compares the decoded property list with the values expected of that record.
TEST(PowermetricsBoard, AFreshBoardDrivesTheSample)
{
    const auto uid = static_cast<std::uint32_t>(::getuid());
    const auto board = platform::ActivityBoard::pathForUser(uid);
    platform::BootTimeClock clock;
    // A record that is still readable now belongs to a running application. Going on would
    // overwrite it and then delete it.
    if (platform::ActivityBoard::read(board, uid, clock.now())) {
        GTEST_SKIP() << "a running application owns " << board;
    }

    const platform::ActivityRecord record = activityRecord(clock.now(), uid);
    ASSERT_TRUE(platform::ActivityBoard::write(board, record));

    const auto run = runProcess(KELVANE_POWERMETRICS_BUILD_PATH, {"-i", "50", "-n", "1"});
    // Removed before the first assertion on the run: a failing ASSERT returns at once and would
    // leave the board in place for later runs.
    std::filesystem::remove(board);
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    bool endsWithNul = false;
    const auto samples = decodeSamples(run.standardOutput, &endsWithNul);
    ASSERT_EQ(samples.size(), 1u);
    using namespace base::plist;
    plist_t root = samples[0].get();
    EXPECT_EQ(stringValue(member(root, "thermal_pressure")), "Moderate");
    EXPECT_DOUBLE_EQ(numberValue(path(root, {"processor", "gpu_power"})).value_or(0), 9250.0);
    EXPECT_DOUBLE_EQ(numberValue(path(root, {"processor", "ane_power"})).value_or(0), 1300.0);
    // The units differ under the same key: the GPU's freq_hz is in MHz, 1398, while a cluster's
    // freq_hz further down is in Hz, 3228e6.
    EXPECT_DOUBLE_EQ(numberValue(path(root, {"gpu", "freq_hz"})).value_or(0), 1398.0);
    EXPECT_DOUBLE_EQ(numberValue(path(root, {"gpu", "idle_ratio"})).value_or(-1), 0.25);
    const auto clusters = elements(path(root, {"processor", "clusters"}));
    ASSERT_EQ(clusters.size(), 3u);
    EXPECT_DOUBLE_EQ(numberValue(member(clusters[1], "freq_hz")).value_or(0), 3228e6);
}
