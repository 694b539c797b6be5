// What the powermetrics stand-in reports of the GPU and the Neural Engine
// comes from the kernel's accounting of the installed application's engine
// threads, never from a file a user can write.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "ActivityRecords.h"
#include "virtualsoc/ActivityBoard.h"
#include "Platform/MachineClock.h"
#include "PowermetricsSamples.h"
#include "ProcessRunner.h"
#include "ProcessWatch.h"
#include "TemporaryDirectory.h"

namespace {

using namespace base::plist;

struct Reading {
    std::string thermalPressure;
    double gpuIdle = -1;
    double gpuPowerMilliwatts = -1;
    double neuralEnginePowerMilliwatts = -1;
};

// One sample of the tool over half a second.
Reading sampleOf(const std::filesystem::path& tool)
{
    const auto run = runProcess(tool, {"-i", "500", "-n", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    bool endsWithNul = false;
    const auto samples = decodeSamples(run.standardOutput, &endsWithNul);
    if (samples.size() != 1) {
        ADD_FAILURE() << "no sample";
        return {};
    }
    plist_t root = samples[0].get();
    return Reading{
        .thermalPressure = stringValue(member(root, "thermal_pressure")).value_or(""),
        .gpuIdle = numberValue(path(root, {"gpu", "idle_ratio"})).value_or(-1),
        .gpuPowerMilliwatts = numberValue(path(root, {"processor", "gpu_power"})).value_or(-1),
        .neuralEnginePowerMilliwatts = numberValue(path(root, {"processor", "ane_power"})).value_or(-1),
    };
}

// Starts the engine load and waits until its threads carry their names.
std::unique_ptr<ChildProcess> startLoad(const std::filesystem::path& program, const std::string& engines)
{
    auto load = std::make_unique<ChildProcess>(program, std::vector<std::string>{engines});
    const std::size_t expected = engines == "both" ? 2 : 1;
    const bool named = eventually([&] {
        std::size_t count = 0;
        const auto tasks = std::filesystem::path("/proc") / std::to_string(load->pid()) / "task";
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            count += name.starts_with("kelvane-") ? 1 : 0;
        }
        return count == expected;
    });
    EXPECT_TRUE(named) << "the engine threads did not start";
    return load;
}

TEST(PowermetricsActivity, ACraftedBoardOfAnotherUserChangesNothingRootReports)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a board of another user needs root";
    }
    // What an unprivileged user could write: a fresh, well-formed board of
    // their own claiming a machine at its limits.
    constexpr std::uint32_t otherUser = 65534;
    const auto board = platform::ActivityBoard::pathForUser(otherUser);
    if (std::filesystem::exists(board)) {
        GTEST_SKIP() << board << " exists already";
    }
    platform::BootTimeClock clock;
    // A machine at its limits, in what could be any user's record.
    platform::ActivityRecord record = activityRecord(clock.now(), otherUser);
    record.thermalPressure = platform::ThermalPressure::trapping;
    record.gpuBusy = record.neuralEngineBusy = 1.0;
    record.cpuPowerW = record.gpuPowerW = record.neuralEnginePowerW = record.systemPowerW = 9999;
    ASSERT_TRUE(platform::ActivityBoard::write(board, record));
    ASSERT_EQ(::chown(board.c_str(), otherUser, otherUser), 0);

    // The installed tool's build, under a name of its own: a process named
    // "powermetrics" may be ended by whatever ends the tool by its name.
    TemporaryDirectory folder;
    const auto tool = folder.path() / "tool-under-test";
    std::filesystem::copy_file(KELVANE_POWERMETRICS_BUILD_PATH, tool);
    const Reading reading = sampleOf(tool);
    std::filesystem::remove(board);
    EXPECT_NE(reading.thermalPressure, "Trapping");
    EXPECT_LT(reading.gpuPowerMilliwatts, 9'999'000.0);
    EXPECT_LT(reading.neuralEnginePowerMilliwatts, 9'999'000.0);
}

struct LoadCase {
    const char* name;
    const char* engines;
    bool sameExecutable;  // run as the tool's application, or as a copy of it
    bool gpuBusy;
    bool neuralEngineBusy;
};

void PrintTo(const LoadCase& load, std::ostream* out)
{
    *out << load.name;
}

class PowermetricsEngineLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PowermetricsEngineLoad, CountsOnlyTheApplicationsEngineThreads)
{
    const LoadCase& load = GetParam();
    TemporaryDirectory folder;
    std::filesystem::path program = KELVANE_TEST_ENGINE_LOAD;
    if (!load.sameExecutable) {
        program = folder.path() / "EngineLoad";
        std::filesystem::copy_file(KELVANE_TEST_ENGINE_LOAD, program);
        std::filesystem::permissions(program, std::filesystem::perms(0755));
    }
    const auto running = startLoad(program, load.engines);
    const Reading reading = sampleOf(KELVANE_TEST_POWERMETRICS_FOR_ENGINE_LOAD);
    if (load.gpuBusy) {
        EXPECT_LT(reading.gpuIdle, 0.7);
    } else {
        EXPECT_DOUBLE_EQ(reading.gpuIdle, 1.0);
    }
    if (load.neuralEngineBusy) {
        EXPECT_GT(reading.neuralEnginePowerMilliwatts, 0.0);
    } else {
        EXPECT_DOUBLE_EQ(reading.neuralEnginePowerMilliwatts, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Loads, PowermetricsEngineLoad,
                         ::testing::Values(LoadCase{"GpuThreads", "gpu", true, true, false},
                                           LoadCase{"NeuralEngineThreads", "ne", true, false, true},
                                           LoadCase{"SameNamesInAnotherProgram", "both", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
