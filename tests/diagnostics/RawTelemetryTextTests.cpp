// The raw-telemetry text against golden texts: a full sample with eleven
// performance cores (the split line) and a core that is down, missing
// readings, and no sample at all.

#include <gtest/gtest.h>

#include "CommaLocale.h"
#include "diagnostics/RawTelemetryText.h"
#include "QStringPrinter.h"

namespace {

// Feeds hand-made machine profiles and samples to RawTelemetryText::dumpText and compares the
// whole text, so one changed space or digit fails a test. The profile and cluster builders supply
// the common input, and each test then sets the readings it is about. dumpText gets the profile
// and the sample as pointers, so each test keeps both as locals that outlive the call. The last
// test calls coreLines directly, to pin where the line of performance cores splits.
SystemProfile profile()
{
    return SystemProfile{.hostName = QStringLiteral("host"),
                         .model = QStringLiteral("Mac15,8"),
                         .chip = QStringLiteral("Apple M3 Max"),
                         .cpuCoreCount = 14,
                         .totalMemoryGB = 36,
                         .gpuCoreCount = 30,
                         .operatingSystem = QStringLiteral("Version 15.1 (Build 24B83)")};
}

// Gives each core a down ratio of 0.1, far below the 0.95 limit, so its frequency shows unless a
// test raises the ratio afterwards.
CPUClusterSample cluster(bool efficiency, const std::vector<double>& frequencies)
{
    CPUClusterSample result{.name = efficiency ? QStringLiteral("E-Cluster") : QStringLiteral("P0-Cluster"),
                            .isEfficiency = efficiency};
    for (double frequency : frequencies) {
        result.cores.push_back(CPUCoreSample{.frequencyGHz = frequency, .downRatio = 0.1});
    }
    return result;
}

TEST(RawTelemetryTextTest, FullSampleWithElevenPerformanceCores)
{
    // Stays in scope while the text is built. The golden text has decimal points, so a formatter
    // that followed the locale would fail here.
    CommaLocale locale;
    MetricSample s;
    s.thermalState = QStringLiteral("Stable");
    // 87.25 is an exact tie in binary and prints as 87.2, the even digit; the tiler's 12.25 gives
    // 12.2 in the same way.
    s.cpuUsagePercent = 87.25;
    s.averageCPUFrequencyGHz = 3.456;
    s.cpuPowerWatts = 22.04;
    s.gpuUsagePercent = 99.96;
    s.gpuFrequencyGHz = 1.398;
    s.gpuPowerWatts = 18.26;
    s.gpuRendererPercent = 97.5;
    s.gpuTilerPercent = 12.25;
    s.nePowerWatts = 2.345;
    s.memoryUsedGB = 20.44;
    s.memoryFreeGB = 4.06;
    s.swapUsedGB = 0;
    s.pressureLevel = QStringLiteral("Warning");
    // The CPU heading's 62 C is the E-core average of 61.6 in whole degrees, while the TEMPS
    // section keeps one decimal.
    s.temperatures = TemperatureReading{.eCoreAvg = 61.6, .pCoreAvg = 88.44, .gpuAvg = 70.05, .packageTemp = 91};
    // The two performance clusters share one "P:" list of 6 + 5 = 11 cells. At four characters
    // each plus ten spaces that is 54, over the limit of 50, so the first row takes five cells and
    // the second six.
    s.cpuClusters = {cluster(true, {2.064, 2.064, 2.0, 2.1}),
                     cluster(false, {4.056, 4.056, 4.056, 4.056, 4.056, 4.056}),
                     cluster(false, {3.9, 3.9, 3.9, 3.9, 3.9})};
    // The cell of a down core stays four characters wide, so the cores after it keep their
    // columns.
    s.cpuClusters[0].cores[1].downRatio = 0.96;  // down: no frequency
    s.cpuClusters[0].cores[2].downRatio = 0.95;  // exactly 0.95 still shows it

    const SystemProfile machine = profile();
    // One active unit of the two goes with the status ACTIVE. The total is 22.04 + 18.26 + 2.345 =
    // 42.645, printed as 42.6.
    const QString text = RawTelemetryText::dumpText(
        {.profile = &machine, .shown = &s, .isRunning = true, .sampleCount = 600, .neUnitStates = {false, true}});
    const QString expected = QStringLiteral(
        "  Kelvane Raw Telemetry\n"
        "  M3 Max  Mac15,8  macOS 15.1 (Build 24B83)\n"
        "  CPU 14-core  GPU 30-core  RAM 36 GB\n"
        "\n"
        "  RUNNING  samples: 600  thermal: Stable\n"
        "------------------------------------------------------------\n"
        "\n"
        "  CPU\n"
        "  Load: 87.2%  Freq: 3.46 GHz  Power: 22.0 W  Temp: 62 C\n"
        "  E: 2.06  -   2.00 2.10\n"
        "  P: 4.06 4.06 4.06 4.06 4.06\n"
        "     4.06 3.90 3.90 3.90 3.90 3.90\n"
        "\n"
        "  GPU\n"
        "  Load: 100.0%  Freq: 1.40 GHz  Power: 18.3 W  Temp: 70 C\n"
        "  Renderer: 97.5%  Tiler: 12.2%\n"
        "\n"
        "  NE\n"
        "  Status: ACTIVE  Power: 2.35 W\n"
        "\n"
        "  RAM\n"
        "  20.4 / 36 GB (57%)  Free: 4.1 GB\n"
        "  Swap: 0.0 GB  Pressure: Warning\n"
        "\n"
        "  POWER\n"
        "  CPU: 22.0 W  GPU: 18.3 W  NE: 2.35 W  Total: 42.6 W\n"
        "\n"
        "  TEMPS\n"
        "  E-Core  61.6 C\n"
        "  P-Core  88.4 C\n"
        "  GPU     70.0 C\n"
        "  Package 91.0 C\n");
    EXPECT_EQ(text.toStdString(), expected.toStdString());
}

// A missing frequency, power or temperature prints as a dash in its own section, but in the POWER
// section a missing power counts as 0.0 W, so the total stays a number: 5.0 + 0 + 0.004 gives 5.0.
TEST(RawTelemetryTextTest, MissingReadingsAndNoClusters)
{
    MetricSample s;
    s.thermalState = QStringLiteral("Reduced");
    s.cpuUsagePercent = 5;
    s.cpuPowerWatts = 5.0;
    s.nePowerWatts = 0.004;
    s.memoryUsedGB = 8;
    s.memoryFreeGB = 8;
    s.swapUsedGB = 1.25;
    s.pressureLevel = QStringLiteral("Normal");

    SystemProfile machine = profile();
    // An unknown GPU core count prints as 0-core.
    machine.gpuCoreCount = std::nullopt;
    machine.totalMemoryGB = 16;
    // isRunning and the unit states keep their defaults, which gives IDLE both in the header and
    // for the NE.
    const QString text = RawTelemetryText::dumpText({.profile = &machine, .shown = &s, .sampleCount = 3});
    const QString expected = QStringLiteral(
        "  Kelvane Raw Telemetry\n"
        "  M3 Max  Mac15,8  macOS 15.1 (Build 24B83)\n"
        "  CPU 14-core  GPU 0-core  RAM 16 GB\n"
        "\n"
        "  IDLE  samples: 3  thermal: Reduced\n"
        "------------------------------------------------------------\n"
        "\n"
        "  CPU\n"
        "  Load: 5.0%  Freq: -  Power: 5.0 W  Temp: -\n"
        "\n"
        "  GPU\n"
        "  Load: 0.0%  Freq: -  Power: -  Temp: -\n"
        "  Renderer: 0.0%  Tiler: 0.0%\n"
        "\n"
        "  NE\n"
        "  Status: IDLE  Power: 0.00 W\n"
        "\n"
        "  RAM\n"
        "  8.0 / 16 GB (50%)  Free: 8.0 GB\n"
        "  Swap: 1.2 GB  Pressure: Normal\n"
        "\n"
        "  POWER\n"
        "  CPU: 5.0 W  GPU: 0.0 W  NE: 0.00 W  Total: 5.0 W\n"
        "\n"
        "  TEMPS\n"
        "  E-Core  -\n"
        "  P-Core  -\n"
        "  GPU     -\n"
        "  Package -\n");
    EXPECT_EQ(text.toStdString(), expected.toStdString());
}

// With no sample the text stops after the waiting line and has no final line break, unlike the
// full texts above.
TEST(RawTelemetryTextTest, NoSampleGivesFiveLines)
{
    const SystemProfile machine = profile();
    const QString text = RawTelemetryText::dumpText({.profile = &machine});
    EXPECT_EQ(text.toStdString(),
              "  Kelvane Raw Telemetry\n"
              "  M3 Max  Mac15,8  macOS 15.1 (Build 24B83)\n"
              "  CPU 14-core  GPU 30-core  RAM 36 GB\n"
              "\n"
              "  Waiting for data...");
}

TEST(RawTelemetryTextTest, PerformanceLineSplitsAboveFiftyCharacters)
{
    const auto performance = [](int cores) {
        return RawTelemetryText::coreLines({cluster(false, std::vector<double>(cores, 3.5))});
    };
    EXPECT_EQ(performance(10).size(), 1) << "ten cells are 49 characters";
    // Five characters of prefix, "  P: ", then ten cells of four with nine spaces between them: 40
    // + 9 = 49.
    EXPECT_EQ(performance(10)[0].size(), 5 + 49);
    // Twelve cells need 48 + 11 = 59 characters, so they split six and six. The assertion stops
    // the test before the indexing below if there is no second line.
    ASSERT_EQ(performance(12).size(), 2);
    EXPECT_EQ(performance(12)[0], "  P: 3.50 3.50 3.50 3.50 3.50 3.50");
    EXPECT_EQ(performance(12)[1], "     3.50 3.50 3.50 3.50 3.50 3.50");
    // Without clusters there is no line at all, not an empty "E:" or "P:" label.
    EXPECT_TRUE(RawTelemetryText::coreLines({}).isEmpty());
}

}  // namespace
