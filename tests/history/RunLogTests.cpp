/*
 * Writes run logs into a temporary directory and compares the file with literal text. The fixture
 * gives the store its directory and a fixed clock, and the shared test data supplies the
 * recording, so the output is the same on each run. One recording of ten samples with chosen
 * readings removed exercises the counts, the first and last sample and the missing ranges. The
 * other tests repeat it under a comma locale or write recordings that are empty, bare or complete.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "CommaLocale.h"
#include "HistoryTestData.h"
#include "TemporaryDirectory.h"
#include "history/TestHistoryStore.h"
#include "QStringPrinter.h"

using namespace HistoryTestData;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the line ends as they are on disk. A file that cannot be opened reads as an
// empty string, so the comparison fails instead of the read.
std::string readText(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

// Ten samples: 2, 3 and 7 without CPU power, the first without Neural Engine
// power, one without GPU temperature, one without clusters, one with a GPU
// frequency of 0 (present), the last at 0.0123 W of Neural Engine power.
std::vector<MetricSample> tenSamples()
{
    std::vector<MetricSample> samples;
    samples.reserve(10);
    for (int i = 0; i < 10; ++i) {
        samples.push_back(fullSample(i));
    }
    for (int i : {2, 3, 7}) {
        samples[static_cast<std::size_t>(i)].cpuPowerWatts.reset();
    }
    samples[0].nePowerWatts.reset();
    samples[4].temperatures.gpuAvg.reset();
    // Only the cluster count drops to 9 for this; the CPU frequency line still counts 10, since
    // the sample keeps its average frequency.
    samples[5].cpuClusters.clear();
    samples[6].gpuFrequencyGHz = 0.0;
    samples[9].nePowerWatts = 0.0123;
    samples[9].thermalState = QStringLiteral("Throttling");
    samples[9].cpuUsagePercent = 100;
    samples[9].temperatures.eCoreAvg = 70.04;
    return samples;
}

// The generation time is the fixture's clock, an hour after the start. Percentages have one
// decimal, with exact halves going to the even digit: 97.25 gives 97.2 and 99.75 gives 99.8. CPU
// and GPU power have two decimals, Neural Engine power three. Ranges count samples from 0 and
// include both ends, so a lone sample 7 reads 7-7. Sample 0 lacks Neural Engine power, yet no
// range is listed for it.
const char* const tenSampleLog =
    "Kelvane Run Log\n"
    "Generated: 2025-03-14 10:30:00\n"
    "\n"
    "--- System ---\n"
    "Chip: Apple M2 Pro\n"
    "Model: Mac14,12\n"
    "CPU Cores: 12\n"
    "GPU Cores: 19\n"
    "RAM: 32 GB\n"
    "OS: Version 15.1 (Build 24B83)\n"
    "\n"
    "--- Session ---\n"
    "Started: 2025-03-14 09:30:00\n"
    "Ended: 2025-03-14 09:50:01\n"
    "Duration: 1199.5 s (display: 1200.0 s)\n"
    "Samples recorded: 10\n"
    "Samples in report: 10\n"
    "Peak CPU: 100.0%\n"
    "Avg CPU: 97.6%\n"
    "Peak GPU: 99.8%\n"
    "\n"
    "--- Data Quality ---\n"
    "CPU Power: 7/10 samples have data\n"
    "GPU Power: 10/10 samples have data\n"
    "NE Power: 9/10 samples have data\n"
    "E-Core Temp: 10/10 samples have data\n"
    "P-Core Temp: 10/10 samples have data\n"
    "GPU Temp: 9/10 samples have data\n"
    "Package Temp: 10/10 samples have data\n"
    "CPU Freq: 10/10 samples have data\n"
    "GPU Freq: 10/10 samples have data\n"
    "Cluster data: 9/10 samples have data\n"
    "\n"
    "--- First Sample ---\n"
    "CPU: 97.2% GPU: 99.5%\n"
    "CPU Power: 31.06 W\n"
    "GPU Power: 20.50 W\n"
    "NE Power: nil\n"
    "E-Core Temp: 61.5\n"
    "Thermal: Stable\n"
    "\n"
    "--- Last Sample ---\n"
    "CPU: 100.0% GPU: 99.5%\n"
    "CPU Power: 31.06 W\n"
    "GPU Power: 20.50 W\n"
    "NE Power: 0.012 W\n"
    "E-Core Temp: 70.0\n"
    "Thermal: Throttling\n"
    "\n"
    "--- Nil Ranges (Power) ---\n"
    "CPU Power nil: samples 2-3\n"
    "CPU Power nil: samples 7-7";

class RunLogTest : public ::testing::Test {
protected:
    // The callbacks read the fixture's members when they are called, so a store must not outlive
    // the test. Nothing here creates the two nested folders; the write has to do that.
    TestHistoryStore makeStore()
    {
        return TestHistoryStore(TestHistoryStore::Services{
            .runLogDirectory = [this] { return home.path() / "state" / "Kelvane"; },
            .now = [this] { return now; },
            .log = [](const QString&) {},
        });
    }

    // Declared ahead of the file path, whose initializer uses it: members are initialized in the
    // order of their declaration.
    TemporaryDirectory home;
    std::chrono::system_clock::time_point now{
        std::chrono::milliseconds(startOfTest().addSecs(3600).toMSecsSinceEpoch())};
    fs::path file = home.path() / "state" / "Kelvane" / "latest_run.txt";
};

}  // namespace

TEST_F(RunLogTest, DescribesTheRunLineByLineWithoutAFinalLineFeed)
{
    const ReportData data = report(tenSamples());
    makeStore().writeRunLog(data, data.samples);
    EXPECT_EQ(readText(file), tenSampleLog);
}

// In the German locale, locale-aware formatting would write 97,2 in place of 97.2. The expected
// text is the same as without it.
TEST_F(RunLogTest, PointDecimalsUnderACommaLocale)
{
    CommaLocale locale;
    if (!locale.active()) {
        GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine";
    }
    const ReportData data = report(tenSamples());
    makeStore().writeRunLog(data, data.samples);
    EXPECT_EQ(readText(file), tenSampleLog);
}

// Writes three logs to the same path, so each check also depends on the previous content being
// gone.
TEST_F(RunLogTest, EmptyAndAllMissingRecordings)
{
    ReportData empty = report({});
    // An unset GPU core count is printed as 0.
    empty.profile.gpuCoreCount.reset();
    const TestHistoryStore store = makeStore();
    store.writeRunLog(empty, {});
    const std::string emptyLog = readText(file);
    EXPECT_NE(emptyLog.find("GPU Cores: 0\n"), std::string::npos);
    EXPECT_NE(emptyLog.find("CPU Power: 0/0 samples have data\n"), std::string::npos);
    EXPECT_NE(emptyLog.find("Cluster data: 0/0 samples have data\n"), std::string::npos);
    // Without samples the first-sample section is left out, while the heading of the ranges stays
    // and ends the file.
    EXPECT_EQ(emptyLog.find("--- First Sample ---"), std::string::npos);
    EXPECT_TRUE(emptyLog.ends_with("samples have data\n\n--- Nil Ranges (Power) ---")) << emptyLog;

    // None of the four has CPU power, so the range runs to the very last sample and must be closed
    // at the end of the recording.
    std::vector<MetricSample> none{bareSample(0), bareSample(1), bareSample(2), bareSample(3)};
    store.writeRunLog(report(none), none);
    const std::string noneLog = readText(file);
    EXPECT_TRUE(noneLog.ends_with("--- Nil Ranges (Power) ---\nCPU Power nil: samples 0-3")) << noneLog;
    EXPECT_EQ(noneLog.find("Samples recorded: 0"), std::string::npos) << "the second write replaced the first";
    EXPECT_EQ(fs::directory_iterator(file.parent_path())->path(), file) << "no temporary file is left";

    std::vector<MetricSample> all{fullSample(0), fullSample(1)};
    store.writeRunLog(report(all), all);
    EXPECT_TRUE(readText(file).ends_with("Thermal: Stable\n\n--- Nil Ranges (Power) ---"));
}
