// The sensor dump text: golden texts built from fixed inputs, the
// property-list printer's layout, limits, depth cap and value descriptions,
// and the gathering of the inputs from the model and the I/O registry.

#include <QDateTime>
#include <QFile>

#include <chrono>
#include <utility>

#include <gtest/gtest.h>

#include "diagnostics/SensorDump.h"
#include "../session/AppModelRig.h"
#include "ChosenFileExport.h"
#include "CommaLocale.h"
#include "TemporaryDirectory.h"
#include "QStringPrinter.h"

namespace {

// Tests the sensor dump from the text inwards and then end to end. The golden tests fill
// SensorDumpInputs by hand and compare what SensorDump::build makes of them, and the property-list
// tests call appendPlist and describe alone. The gathering and saving tests take a model, an I/O
// registry, a clock and a save panel from AppModelRig, so the inputs come through
// SensorDump::gather and the file through saveToFile. The rig has to outlive the model and the
// Sources, which point into it.
SensorDumpInputs baseInputs()
{
    SensorDumpInputs in;
    // The 600 milliseconds are dropped, not rounded up: the dump prints 14:05:09Z.
    in.timestamp = QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9, 600), Qt::UTC);
    // The dump has no line for the host name. The goldens that compare the whole text would fail
    // if it appeared anywhere.
    in.profile.hostName = QStringLiteral("secret-host");
    in.profile.model = QStringLiteral("VirtualMac1,1");
    in.profile.chip = QStringLiteral("Apple Virtual SoC");
    in.profile.cpuCoreCount = 8;
    // The profile section prints this with one decimal, 15.6 GB, but the sample's memory line
    // rounds it to 16 GB.
    in.profile.totalMemoryGB = 15.6;
    in.profile.operatingSystem = QStringLiteral("Version 12 (Build 6.1.0)");
    return in;
}

// A sample with nearly every reading present. GPU power and GPU temperature are left out on
// purpose, so the golden text also covers the "nil" wording. Tests that need another gap reset
// single fields of their copy.
MetricSample fullSample()
{
    MetricSample s;
    s.cpuUsagePercent = 12.345;
    s.gpuUsagePercent = 99.5;
    s.averageCPUFrequencyGHz = 3.2284;
    s.gpuFrequencyGHz = 1.398;
    s.cpuPowerWatts = 20.1234;
    s.gpuPowerWatts = std::nullopt;
    // 41.25 is an exact tie and prints as 41.2, the even digit, as the memory figure 7.25 prints
    // as 7.2.
    s.temperatures =
        TemperatureReading{.eCoreAvg = 41.25, .pCoreAvg = 78.94, .gpuAvg = std::nullopt, .packageTemp = 55};
    s.thermalState = QStringLiteral("Stable");
    s.pressureLevel = QStringLiteral("Normal");
    s.memoryUsedGB = 7.25;
    s.batteryPercent = 87.4;
    s.isCharging = false;
    CPUClusterSample e{.name = QStringLiteral("E-Cluster"), .isEfficiency = true, .frequencyGHz = 2.4};
    e.cores.push_back(CPUCoreSample{.coreIndex = 0, .frequencyGHz = 2.4, .idleRatio = 0.5, .downRatio = 0});
    CPUClusterSample p{.name = QStringLiteral("P-Cluster"), .isEfficiency = false, .frequencyGHz = 3.228};
    // The dump prints this index as it is given, "Core 4", and does not count again from 0 in the
    // second cluster.
    p.cores.push_back(CPUCoreSample{.coreIndex = 4, .frequencyGHz = 3.228, .idleRatio = 0.12, .downRatio = 0});
    s.cpuClusters = {e, p};
    return s;
}

// A data source that gives nothing keeps its heading with one line saying so, and a missing
// version or build prints as a question mark. The sample and cluster sections are different:
// without a sample they are left out, headings included.
TEST(SensorDumpGolden, WithoutSampleSmcRegistryOrBundleInfo)
{
    const QString expected = QStringLiteral(
        "=== Kelvane Full Sensor Dump ===\n"
        "Timestamp: 2025-03-07T14:05:09Z\n"
        "App: ? (build ?)\n"
        "\n"
        "--- System Profile ---\n"
        "Model: VirtualMac1,1\n"
        "Chip: Apple Virtual SoC\n"
        "CPU Cores: 8\n"
        "GPU Cores: 0\n"
        "RAM: 15.6 GB\n"
        "OS: Version 12 (Build 6.1.0)\n"
        "\n"
        "--- SMC All Temperature Keys ---\n"
        "  SMC not available\n"
        "\n"
        "--- SMC All Power Keys ---\n"
        "  SMC not available\n"
        "\n"
        "--- Raw Powermetrics Plist ---\n"
        "  No powermetrics data\n"
        "\n"
        "--- IOKit GPU Config ---\n"
        "  No AGXAccelerator\n"
        "\n"
        "--- IOKit ANE ---\n"
        "  No H11ANEIn\n"
        "\n"
        "=== End Dump ===");
    EXPECT_EQ(SensorDump::build(baseInputs()).toStdString(), expected.toStdString());
}

TEST(SensorDumpGolden, WithFullSampleLiveSmcRawSampleAndRegistry)
{
    CommaLocale comma;  // the user's locale writes "41,2"; the dump never does
    SensorDumpInputs in = baseInputs();
    in.appVersion = QStringLiteral("1.4.2");
    in.appBuild = QStringLiteral("142");
    in.profile.gpuCoreCount = 10;
    in.latestSample = fullSample();
    // One unit on out of two is enough for "NE Active: true", and the units line lists both as
    // "off, on". No inference rate is set here, so the rate line explains that no load is running.
    in.neUnitStatesActive = {false, true};
    in.neUnitStatesListed = {false, true};
    in.neModelPlacement = QStringLiteral("NeuralEngine 9, CPU 1");
    in.smcAvailable = true;
    in.smcMatchDescription = QStringLiteral("exact:Virtual SoC");
    // Given out of order on purpose: the dump sorts by key with upper case before lower case, so
    // TG0P comes before Te05 and Tp01. The 40.96 prints as 41.0.
    in.smcTemperatures = {
        {QStringLiteral("Tp01"), 55.04}, {QStringLiteral("TG0P"), 41.25}, {QStringLiteral("Te05"), 40.96}};
    in.smcPowerKeys = {{QStringLiteral("PSTR"), 12.3456}, {QStringLiteral("PCPC"), 4.5}};
    // A QVariantMap keeps its keys sorted, so elapsed_ns comes first in the dump whatever the
    // order here. A whole double loses its decimal point: 1398.0 prints as 1398.
    in.liveRawDict = QVariantMap{
        {QStringLiteral("thermal_pressure"), QStringLiteral("Nominal")},
        {QStringLiteral("gpu"), QVariantMap{{QStringLiteral("freq_hz"), 1398.0}, {QStringLiteral("idle_ratio"), 0.25}}},
        {QStringLiteral("elapsed_ns"), qint64(1000000000)}};
    // The first map holds the configuration, printed with plain keys. The second holds the
    // performance figures, whose keys get the prefix "Perf." so the two cannot be confused.
    in.gpuService = SensorDumpInputs::GpuService{
        QVariantMap{{QStringLiteral("num_gps"), qint64(2)}, {QStringLiteral("num_cores"), qint64(10)}},
        QVariantMap{{QStringLiteral("Device Utilization %"), qint64(37)}}};
    // Each service prints its name in brackets, then its own properties, then the power management
    // ones with the prefix "PM.". The count of services closes the section.
    in.neuralEngineServices = {{QStringLiteral("ane0"),
                                QVariantMap{{QStringLiteral("ANEDevicePropertyNumANECores"), qint64(16)}},
                                QVariantMap{{QStringLiteral("DevicePowerState"), qint64(4)}}}};

    const QString expected = QStringLiteral(
        "=== Kelvane Full Sensor Dump ===\n"
        "Timestamp: 2025-03-07T14:05:09Z\n"
        "App: 1.4.2 (build 142)\n"
        "\n"
        "--- System Profile ---\n"
        "Model: VirtualMac1,1\n"
        "Chip: Apple Virtual SoC\n"
        "CPU Cores: 8\n"
        "GPU Cores: 10\n"
        "RAM: 15.6 GB\n"
        "OS: Version 12 (Build 6.1.0)\n"
        "\n"
        "--- Current MetricSample ---\n"
        "CPU Usage: 12.35%\n"  // 12.345 is stored just above the half
        "GPU Usage: 99.50%\n"
        "CPU Freq (avg): 3.228 GHz\n"
        "GPU Freq: 1.398 GHz\n"
        "CPU Power: 20.123 W\n"
        "GPU Power: nil\n"
        "E-Core Temp: 41.2 C\n"
        "P-Core Temp: 78.9 C\n"
        "GPU Temp: nil\n"
        "Package Temp: 55.0 C\n"
        "Thermal: Stable\n"
        "Pressure: Normal\n"
        "Memory: 7.2 / 16 GB\n"
        "Battery: 87% charging: false\n"
        "NE Active: true\n"
        "NE Units: off, on\n"
        "NE Rate: n/a (no NE load running)\n"
        "NE Model Placement: NeuralEngine 9, CPU 1\n"
        "\n"
        "--- CPU Clusters ---\n"
        "  E-Cluster (isE: true) freq: 2.400 GHz\n"
        "    Core 0: freq 2.400 GHz idle 0.500 down 0.000\n"
        "  P-Cluster (isE: false) freq: 3.228 GHz\n"
        "    Core 4: freq 3.228 GHz idle 0.120 down 0.000\n"
        "\n"
        "--- SMC All Temperature Keys ---\n"
        "Total sensors: 3\n"
        "  TG0P = 41.2 C\n"
        "  Te05 = 41.0 C\n"
        "  Tp01 = 55.0 C\n"
        "\n"
        "--- SMC All Power Keys ---\n"
        "Total power keys: 2\n"
        "  PCPC = 4.500 W\n"
        "  PSTR = 12.346 W\n"
        "\n"
        "--- Raw Powermetrics Plist ---\n"
        "  elapsed_ns: 1000000000\n"
        "  gpu:\n"
        "    freq_hz: 1398\n"
        "    idle_ratio: 0.25\n"
        "  thermal_pressure: Nominal\n"
        "\n"
        "--- IOKit GPU Config ---\n"
        "  num_cores: 10\n"
        "  num_gps: 2\n"
        "  Perf.Device Utilization %: 37\n"
        "\n"
        "--- IOKit ANE ---\n"
        "  [ane0]\n"
        "  ANEDevicePropertyNumANECores: 16\n"
        "  PM.DevicePowerState: 4\n"
        "  ANE services: 1\n"
        "\n"
        "=== End Dump ===");
    EXPECT_EQ(SensorDump::build(in).toStdString(), expected.toStdString());
}

// With captures, each key gets one line with a value for every phase, in the order of the
// captures. The keys are the union over all phases, and a dash stands where a phase did not have
// the key: Te05 was read only under CPU load, so it prints as "- / 60.0 / -".
TEST(SensorDumpGolden, ProbeOfThreeCapturesPrintsTheUnionSideBySide)
{
    SensorDumpInputs in = baseInputs();
    in.smcAvailable = true;
    in.smcMatchDescription = QStringLiteral("probe:M2");
    in.smcTemperatures = {{QStringLiteral("Tzzz"), 99}};  // live listing: not used with captures
    using Phase = SensorProbe::Phase;
    // One list shared by two phases, to show that they print it differently: the CPU phase unfolds
    // it into its items, while the idle phase gives only the count.
    const QVariantMap raw{{QStringLiteral("cpus"), QVariantList{qint64(1), qint64(2)}}};
    // The source "none" gets the addition "(not authorized)" in the text. The GPU capture has no
    // raw sample, which must still print its heading with the line that there is no data.
    in.probe = SensorDumpInputs::Probe{
        QStringLiteral("none"),
        {SensorProbe::Capture{Phase::idle, {{QStringLiteral("Tp01"), 41.2}}, {{QStringLiteral("PSTR"), 3}}, raw},
         SensorProbe::Capture{Phase::cpu, {{QStringLiteral("Tp01"), 78.94}, {QStringLiteral("Te05"), 60}}, {}, raw},
         SensorProbe::Capture{
             Phase::gpu, {{QStringLiteral("Tp01"), 55}}, {{QStringLiteral("PSTR"), 9.5}}, std::nullopt}}};

    const QString expected = QStringLiteral(
        "--- Measurement ---\n"
        "Phases: At rest 5 s, CPU load 20 s, GPU load 20 s\n"
        "powermetrics: none (not authorized)\n"
        "SMC profile: probe:M2\n"
        "\n"
        "--- SMC All Temperature Keys (At rest / CPU load / GPU load) ---\n"
        "Total keys: 2\n"
        "  Te05 = - / 60.0 / - C\n"
        "  Tp01 = 41.2 / 78.9 / 55.0 C\n"
        "\n"
        "--- SMC All Power Keys (At rest / CPU load / GPU load) ---\n"
        "Total keys: 1\n"
        "  PSTR = 3.000 / - / 9.500 W\n"
        "\n"
        "--- Raw Powermetrics Plist (At rest), lists summarized ---\n"
        "  cpus: [2 items]\n"
        "\n"
        "--- Raw Powermetrics Plist (CPU load) ---\n"
        "  cpus: [2 items]\n"
        "    [0]: 1\n"
        "    [1]: 2\n"
        "\n"
        "--- Raw Powermetrics Plist (GPU load), lists summarized ---\n"
        "  No powermetrics data\n"
        "\n"
        "--- IOKit GPU Config ---\n");
    const QString text = SensorDump::build(in);
    // The expected text runs without a gap from the measurement heading to the GPU heading, so
    // this also proves that no other section slips in between.
    EXPECT_TRUE(text.contains(expected)) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Tzzz")));
}

TEST(SensorDumpGolden, ProbeEdgesWithoutCapturesOrSmc)
{
    // A probe without captures: Measurement section, live SMC lists, no raw section.
    SensorDumpInputs in = baseInputs();
    // A reader that is available but lists no keys prints "Total sensors: 0", not the line for a
    // missing SMC.
    in.smcAvailable = true;
    in.smcMatchDescription = QStringLiteral("exact:Virtual SoC");
    // A source other than "none" prints plainly here. The probe is present but has no captures,
    // and that alone removes the raw section, which a dump without a probe does print.
    in.probe = SensorDumpInputs::Probe{QStringLiteral("daemon"), {}};
    QString text = SensorDump::build(in);
    EXPECT_TRUE(
        text.contains(QStringLiteral("powermetrics: daemon\nSMC profile: exact:Virtual SoC\n\n"
                                     "--- SMC All Temperature Keys ---\nTotal sensors: 0\n\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("Raw Powermetrics")));

    // Without an SMC reader the captures are empty: header, "Total keys: 0", no key line.
    in.smcAvailable = false;
    // A single capture is enough to switch the headings to the form with phase names, here just
    // "(At rest)".
    in.probe->captures = {SensorProbe::Capture{SensorProbe::Phase::idle, {}, {}, std::nullopt}};
    text = SensorDump::build(in);
    EXPECT_TRUE(text.contains(QStringLiteral("SMC profile: SMC not available\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("--- SMC All Power Keys (At rest) ---\nTotal keys: 0\n\n")));
    // Every section closes with a blank line, but the end marker is the last thing in the text and
    // has no line break after it.
    EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n\n=== End Dump ===")));
}

// The wordings for absent battery data and for a known inference rate. No unit states are set, so
// "NE Units: " is followed by nothing and its trailing space stays in the text.
TEST(SensorDumpGolden, BatteryAndRateWordings)
{
    SensorDumpInputs in = baseInputs();
    MetricSample s = fullSample();
    s.batteryPercent.reset();
    s.isCharging.reset();
    in.latestSample = s;
    // An exact tie again: 1234.5 prints in whole numbers as 1234, the even one.
    in.neInferencesPerSecond = 1234.5;
    const QString text = SensorDump::build(in);
    EXPECT_TRUE(
        text.contains(QStringLiteral("\nBattery: none charging: n/a\nNE Active: false\nNE Units: \n"
                                     "NE Rate: 1234 inf/s\n"
                                     "NE Model Placement: not computed yet (start a test first)\n")))
        << text.toStdString();
}

// --- The dictionary printer ------------------------------------------------

TEST(SensorDumpPlist, ArraysNestingAndListLimits)
{
    // 31 items are one more than the limit of 30 used below. The first two are dictionaries and
    // the rest plain numbers, so both ways of printing an item are covered.
    QVariantList cpus;
    for (int i = 0; i < 31; ++i) {
        cpus.append(i < 2 ? QVariant(QVariantMap{{QStringLiteral("freq"), qint64(i)}}) : QVariant(qint64(i)));
    }
    const QVariantMap cluster{{QStringLiteral("cpus"), cpus},
                              {QStringLiteral("Name"), QStringLiteral("P0")},
                              {QStringLiteral("inner"), QVariantList{QVariantList{qint64(1), qint64(2)}}}};
    QStringList lines;
    // The 8 is the indent of the outermost keys in spaces, and the 30 is how many items of a list
    // are unfolded.
    SensorDump::appendPlist(cluster, 8, 30, lines);
    // One line for Name, one for the cpus heading, two for each of the two dictionaries, 28 for
    // items 2 to 29, and two for inner: 36 in all. Item 30 gets no line, and only the count in the
    // heading tells that it exists. The assertion protects the indexing below.
    ASSERT_EQ(lines.size(), 1 + 1 + 2 * 2 + 28 + 1 + 1);
    EXPECT_EQ(lines[0], QStringLiteral("        Name: P0"));  // upper case sorts first
    EXPECT_EQ(lines[1], QStringLiteral("        cpus: [31 items]"));
    EXPECT_EQ(lines[2], QStringLiteral("          [0]:"));
    EXPECT_EQ(lines[3], QStringLiteral("            freq: 0"));
    EXPECT_EQ(lines[6], QStringLiteral("          [2]: 2"));
    EXPECT_EQ(lines[33], QStringLiteral("          [29]: 29"));
    EXPECT_EQ(lines[34], QStringLiteral("        inner: [1 items]"));
    EXPECT_EQ(lines[35], QStringLiteral("          [0]: (1, 2)"));  // a nested array is not unfolded

    lines.clear();
    // With a limit of 0 a list shrinks to its heading and count. This is the summarized form of
    // the phases without CPU load.
    SensorDump::appendPlist(cluster, 0, 0, lines);
    EXPECT_EQ(lines, QStringList({QStringLiteral("Name: P0"), QStringLiteral("cpus: [31 items]"),
                                  QStringLiteral("inner: [1 items]")}));
}

TEST(SensorDumpPlist, StopsAtTheDepthCapWithAMarker)
{
    // The leaf's dictionary is wrapped 40 times, which makes 41 levels and puts the leaf well
    // below the cap.
    QVariantMap deepest{{QStringLiteral("leaf"), qint64(1)}};
    QVariantMap nested = deepest;
    for (int level = 0; level < 40; ++level) {
        nested = QVariantMap{{QStringLiteral("d"), nested}};
    }
    QStringList lines;
    SensorDump::appendPlist(nested, 2, 30, lines);
    // 32 levels are printed (31 "d:" lines lead into the 32nd), then the marker.
    ASSERT_EQ(lines.size(), SensorDump::maxDepth + 1);
    EXPECT_EQ(lines[0], QStringLiteral("  d:"));
    // Each level adds two spaces to the starting indent of 2, so the last key printed stands
    // behind 2 + 62 = 64 spaces, and the marker, one level further in, behind 66.
    EXPECT_EQ(lines[31], QString(2 + 31 * 2, QLatin1Char(' ')) + QStringLiteral("d:"));
    EXPECT_EQ(lines[32], QString(2 + 32 * 2, QLatin1Char(' ')) + SensorDump::depthMarker());
    // The text of the value below the cap must not get out in any form, not even on the marker's
    // line.
    EXPECT_FALSE(lines.join(QString()).contains(QStringLiteral("leaf")));

    // A description of a deeply nested value is capped too.
    QVariantList list{qint64(1)};
    for (int level = 0; level < 40; ++level) {
        list = QVariantList{list};
    }
    // Descriptions print on one line, so their marker sits inside the parentheses of the list and
    // not on a line of its own.
    EXPECT_TRUE(SensorDump::describe(list).contains(QStringLiteral("(...)")));
}

TEST(SensorDumpPlist, DefaultDescriptionOfEveryType)
{
    CommaLocale comma;
    // 32 bytes, each equal to its position, so the shortened form shows which ones were kept: the
    // first eight, 00 to 07, and the last four, 1c to 1f. The two-byte value in the table prints
    // in full.
    QByteArray longData;
    for (int i = 0; i < 32; ++i) {
        longData.append(char(i));
    }
    // The cases fix the choices that are easy to break: booleans print as 1 and 0, whole doubles
    // without a decimal point, 1e21 without an exponent, and dictionary keys with upper case
    // first.
    const struct {
        QVariant value;
        const char* text;
    } cases[] = {
        {QStringLiteral("Nominal"), "Nominal"},
        {qint64(-3), "-3"},
        {qint64(4096), "4096"},
        {1.5, "1.5"},
        {100.0, "100"},
        {0.0001, "0.0001"},
        {1e21, "1000000000000000000000"},
        {true, "1"},
        {false, "0"},
        {QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9), Qt::UTC), "2025-03-07 14:05:09 +0000"},
        {QByteArray("\x01\xab", 2), "{length = 2, bytes = 0x01ab}"},
        {longData, "{length = 32, bytes = 0x0001020304050607 ... 1c1d1e1f}"},
        {QVariantList{qint64(1), QStringLiteral("a"), 2.5}, "(1, a, 2.5)"},
        {QVariantMap{{QStringLiteral("b"), qint64(2)}, {QStringLiteral("B"), qint64(1)}}, "{B = 1; b = 2}"},
        {QVariant(), "(null)"},
    };
    for (const auto& c : cases) {
        // One side is a std::string, so this compares the characters and not the pointers.
        EXPECT_EQ(SensorDump::describe(c.value).toStdString(), c.text);
    }
}

// --- Gathering the inputs ---------------------------------------------------

TEST(SensorDumpGather, ReadsRegistryAndModelAndNamesNothingPersonal)
{
    AppModelRig rig;
    // Set before the model is made, so the name is in place from the model's start, and the last
    // check can show that it does not reach the text.
    rig.process.hostName = std::string("secret-host");
    const auto gpu = rig.registry.addService("AGXAccelerator");
    rig.registry.setProperty(gpu, "GPUConfigurationVariable",
                             plistbuild::dictionary({{"num_cores", plistbuild::integer(10)}}));
    rig.registry.setProperty(gpu, "PerformanceStatistics", plistbuild::integer(3));  // not a dictionary: nothing
    AppModel& model = rig.make();
    SensorSnapshot snapshot;
    // The worker's snapshot is where the raw dictionary comes from. The hw_model line expected in
    // the text below shows that it got through gather and build.
    snapshot.rawDict = QVariantMap{{QStringLiteral("hw_model"), QStringLiteral("VirtualMac1,1")}};
    rig.worker->setSnapshot(snapshot);

    // The registry and the clock are handed in, so the result depends neither on the hardware of
    // the machine running the test nor on the time of day.
    const SensorDumpInputs in = SensorDump::gather(model.telemetry(), model, nullptr,
                                                   {.ioRegistry = &rig.registry, .clock = &rig.scheduler.clock()});
    // I/O registry objects are counted references that have to be released by whoever obtained
    // them. A count of 0 shows that gather gave back all it took, including those of the service
    // with an unusable property.
    EXPECT_EQ(rig.registry.outstandingObjects(), 0U);
    EXPECT_EQ(in.timestamp, QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_FALSE(in.latestSample);
    // Asserted, not just expected, because the next line dereferences it. The service counts as
    // present even though its performance statistics could not be used.
    ASSERT_TRUE(in.gpuService);
    EXPECT_FALSE(in.gpuService->performance);
    // The test adds only the GPU service itself; the neural engine service is already in the rig's
    // registry.
    ASSERT_EQ(in.neuralEngineServices.size(), 1U);
    EXPECT_EQ(in.neuralEngineServices[0].powerManagement->value(QStringLiteral("DevicePowerState")).toLongLong(), 0);
    EXPECT_FALSE(in.smcAvailable);

    const QString text = SensorDump::build(in);
    // Without a sample the profile is followed directly by the SMC section.
    EXPECT_TRUE(text.contains(QStringLiteral("\nOS: ") + model.telemetry().profile().operatingSystem +
                              QStringLiteral("\n\n--- SMC All Temperature Keys ---\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("  hw_model: VirtualMac1,1\n")));
    // The ANE heading follows the only configuration line after one blank line, so no "Perf." line
    // was printed for the statistics of the wrong type.
    EXPECT_TRUE(text.contains(QStringLiteral("  num_cores: 10\n\n--- IOKit ANE ---\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("secret-host")));
}

TEST(SensorDumpSave, WritesTheDumpWhereThePanelSaysAndNothingOnCancel)
{
    AppModelRig rig;
    AppModel& model = rig.make();
    TemporaryDirectory folder;
    const QString path = QString::fromStdString((folder.path() / "dump.txt").string());
    // Used for both saves and for the comparison, so they all read the same registry and the same
    // clock.
    const SensorDump::Sources sources{.ioRegistry = &rig.registry, .clock = &rig.scheduler.clock()};

    // An empty answer stands for the user cancelling the panel.
    rig.savePanel.answer = std::nullopt;
    const ChosenFile::SaveOutcome cancelled = SensorDump::saveToFile(model.telemetry(), model, sources, rig.savePanel);
    EXPECT_FALSE(cancelled.path || cancelled.failure) << "a cancelled panel is neither a save nor a failure";
    // The panel must have been shown even though it was cancelled; otherwise the last request
    // checked below would say nothing about this save.
    ASSERT_EQ(rig.savePanel.runs, 1);
    // The local date and time of the moment of saving, to the second.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(rig.scheduler.clock().now().time_since_epoch()).count());
    // The expected name comes from the rig's clock, converted to local time as the dump does it,
    // so the check holds in any time zone.
    EXPECT_EQ(rig.savePanel.lastRequest.suggestedFileName, QStringLiteral("Kelvane_SensorDump_") +
                                                               now.toString(QStringLiteral("yyyyMMdd_HHmmss")) +
                                                               QStringLiteral(".txt"));
    EXPECT_TRUE(rig.savePanel.lastRequest.allowedContentTypes.empty());

    rig.savePanel.answer = path;
    const ChosenFile::SaveOutcome written = SensorDump::saveToFile(model.telemetry(), model, sources, rig.savePanel);
    ASSERT_EQ(written.path, path);
    ASSERT_EQ(written.failure, std::nullopt);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString saved = QString::fromUtf8(file.readAll());
    // Gathers and builds a second time and expects the same text, timestamp included. That works
    // because the time comes from the rig's clock and not from the system.
    EXPECT_EQ(saved, SensorDump::build(SensorDump::gather(model.telemetry(), model, nullptr, sources)));
    // Local times whose fields need leading zeros, such as 9:04 becoming 0904, and one with 999
    // milliseconds, which are dropped: the name says 31 seconds, not 32.
    const std::pair<QDateTime, QString> names[] = {
        {QDateTime(QDate(2025, 3, 7), QTime(23, 59, 5)), QStringLiteral("Kelvane_SensorDump_20250307_235905.txt")},
        {QDateTime(QDate(2026, 1, 1), QTime(0, 0)), QStringLiteral("Kelvane_SensorDump_20260101_000000.txt")},
        {QDateTime(QDate(2026, 12, 17), QTime(9, 4, 31, 999)),
         QStringLiteral("Kelvane_SensorDump_20261217_090431.txt")},
    };
    for (const auto& [localTime, name] : names) {
        EXPECT_EQ(SensorDump::suggestedFileName(localTime), name);
    }
}

TEST(SensorDumpSave, IsWrittenThroughLinksKeepsPermissionsAndNeverHalfOnAFullDisk)
{
    AppModelRig rig;
    AppModel& model = rig.make();
    const SensorDump::Sources sources{.ioRegistry = &rig.registry, .clock = &rig.scheduler.clock()};
    // The checks on links, permissions and the full disk are in the shared helper. This function
    // only makes one save to the path it is given and reports whether it succeeded.
    expectAChosenFileExport([&](const std::filesystem::path& path) {
        // The panel's answer is how the path reaches saveToFile, so it has to be set anew on each
        // call before saving.
        rig.savePanel.answer = QString::fromStdString(path.string());
        const ChosenFile::SaveOutcome saved = SensorDump::saveToFile(model.telemetry(), model, sources, rig.savePanel);
        EXPECT_EQ(saved.path, rig.savePanel.answer) << "a failure names the file it was for too";
        // The failure is optional, and an empty one means that the file was written.
        return !saved.failure;
    });
}

}  // namespace
