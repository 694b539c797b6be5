// The recording as CSV: columns, whole numbers, the file name, and the export
// through the save panel into real files.

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <limits>

#include "ChosenFileExport.h"
#include "FakeSavePanel.h"
#include "ManualScheduler.h"
#include "TemporaryDirectory.h"
#include "history/CSVExport.h"
#include "QStringPrinter.h"

namespace {

// The text tests pass this zone to the export, so that the Date Time cells do not depend on the
// machine's own time zone.
const QTimeZone kUTC = QTimeZone::utc();

// Splits an exported table into its lines. The text has to end with a line feed: the split then
// leaves an empty last entry, which is dropped. Without that line feed the removal would take a
// real row, so the expectation reports it first.
QStringList lines(const QString& text)
{
    EXPECT_TRUE(text.endsWith(QLatin1Char('\n')));
    QStringList result = text.split(QLatin1Char('\n'));
    result.removeLast();
    return result;
}

QStringList fields(const QString& line)
{
    return line.split(QLatin1Char(';'));
}

// The timestamp moves with the elapsed time, cut to whole seconds, from 2026-01-01 00:00:00 UTC:
// 7.5 gives 00:00:07. The percentages carry high fractions, so a cell that was rounded instead of
// truncated would differ, 99.9 giving 99 and not 100.
MetricSample sample(double elapsed, std::vector<CPUClusterSample> clusters = {})
{
    return MetricSample{.timestamp = QDateTime::fromSecsSinceEpoch(1'767'225'600 + qint64(elapsed), kUTC),
                        .elapsedSeconds = elapsed,
                        .cpuUsagePercent = 99.9,
                        .pressureLevel = QStringLiteral("Normal"),
                        .thermalState = QStringLiteral("Stable"),
                        .batteryPercent = 87.6,
                        .gpuUsagePercent = 42.7,
                        .cpuClusters = std::move(clusters)};
}

// A cluster of `cores` cores, all at the frequency.
CPUClusterSample cluster(const char* name, bool efficiency, double frequencyGHz, int cores, int firstCore = 0)
{
    CPUClusterSample result{
        .name = QString::fromLatin1(name), .isEfficiency = efficiency, .frequencyGHz = frequencyGHz};
    // Core indexes start at firstCore, so a second cluster can continue the numbering of the one
    // before it.
    for (int core = 0; core < cores; ++core) {
        result.cores.push_back(CPUCoreSample{.coreIndex = firstCore + core, .frequencyGHz = frequencyGHz});
    }
    return result;
}

// The index of a header field.
qsizetype column(const QString& text, const QString& name)
{
    // The header and the rows share their column order, so the index also addresses a cell in a
    // row. The match is on the whole field, and a name that is absent gives -1.
    return fields(lines(text).front()).indexOf(name);
}

}  // namespace

// With no sample to take core counts from, the header falls back to fixed counts of four and
// twelve.
TEST(CSVExportText, WithoutSamplesOnlyTheHeaderWithFourEfficiencyAndTwelvePerformanceColumns)
{
    const QStringList table = lines(CSVExport::text({}, kUTC));
    ASSERT_EQ(table.size(), 1);
    const QStringList header = fields(table.front());
    // In column order: elapsed time and power source, three loads, E-cores, P-cores, GPU clusters,
    // powers, temperatures, and the closing pressure, state and date. That makes 36 fields, and
    // the indexes below follow from it: the E-cores start at 5, the P-cores at 9, the GPU clusters
    // at 21.
    EXPECT_EQ(header.size(), 2 + 3 + 4 + 12 + 4 + 4 + 4 + 3);
    EXPECT_EQ(header.mid(0, 6), QStringList({"Elapsed (sec)", "Power Source (%)", "CPU Load (%)", "GPU Load (%)",
                                             "NE Load (%)", "E-Core 1 (MHz)"}));
    EXPECT_EQ(header[8], QStringLiteral("E-Core 4 (MHz)"));
    EXPECT_EQ(header[20], QStringLiteral("P-Core 12 (MHz)"));
    EXPECT_EQ(header[21], QStringLiteral("GPU Cluster 1 (MHz)"));
    EXPECT_EQ(header.mid(25, 4),
              QStringList({"CPU Power (mW)", "GPU Power (mW)", "NE Power (mW)", "Total Power (mW)"}));
    EXPECT_EQ(header.mid(29, 4),
              QStringList({"E-Core Temp (°C)", "P-Core Temp (°C)", "GPU Temp (°C)", "Package Temp (°C)"}));
    EXPECT_EQ(header.mid(33), QStringList({"Memory Pressure", "Thermal State", "Date Time"}));

    // Every core's and cluster's column, each in the unit of its thousandths.
    QStringList numbered;
    // The first entry spells out std::pair so that the element type can be deduced; the braced
    // entries after it are converted to it. Together they give 4 + 12 + 4 = 20 names, the stretch
    // of the header that starts at index 5.
    for (const auto& [name, count] : {std::pair{"E-Core", 4}, {"P-Core", 12}, {"GPU Cluster", 4}}) {
        for (int index = 1; index <= count; ++index) {
            numbered.append(QStringLiteral("%1 %2 (MHz)").arg(QLatin1String(name)).arg(index));
        }
    }
    EXPECT_EQ(header.mid(5, 20), numbered);
}

TEST(CSVExportText, TheFirstSampleFixesTheCoreColumnsForEveryRow)
{
    // The first sample has 2 + 1 performance cores in two clusters, which makes three P-core
    // columns and no E-core column. Later samples with more or fewer cores must fit into these
    // three.
    const std::vector<MetricSample> samples = {
        sample(0, {cluster("P0", false, 3.0, 2), cluster("P1", false, 3.5, 1, 2)}),  // no efficiency cluster
        sample(1, {cluster("E", true, 2.0, 4), cluster("P0", false, 3.1, 4)}),       // more cores than the first
        sample(2, {cluster("P0", false, 3.2, 1)}),                                   // fewer
    };
    const QString text = CSVExport::text(samples, kUTC);
    const QStringList table = lines(text);
    const QStringList header = fields(table[0]);
    EXPECT_FALSE(header.contains(QStringLiteral("E-Core 1 (MHz)")));
    EXPECT_EQ(header.filter(QRegularExpression(QStringLiteral("^P-Core \\d+ \\(MHz\\)$"))).size(), 3);
    // The header is part of the table, so it passes through this check as well; a row with its own
    // idea of the core count would shift the cells after the cores.
    for (const QString& line : table) {
        EXPECT_EQ(fields(line).size(), header.size()) << line.toStdString();
    }
    const qsizetype p1 = header.indexOf(QStringLiteral("P-Core 1 (MHz)"));
    // Columns number the cores across clusters: two of P0 at 3.0 GHz, then the one of P1 at 3.5
    // GHz.
    EXPECT_EQ(fields(table[1]).mid(p1, 3), QStringList({"3000", "3000", "3500"}));
    // The fourth core of this sample and its whole efficiency cluster have no column and are left
    // out.
    EXPECT_EQ(fields(table[2]).mid(p1, 3), QStringList({"3100", "3100", "3100"}));
    // Cores that the sample lacks are filled with 0, which keeps the cells to their right in
    // place.
    EXPECT_EQ(fields(table[3]).mid(p1, 3), QStringList({"3200", "0", "0"}));
    EXPECT_EQ(fields(table[3])[0], QStringLiteral("2")) << "rows count from 0";
}

// Texts of a stored file may hold anything; no text changes a row's shape.
TEST(CSVExportText, SeparatorsAndLineBreaksInTextsKeepEveryRowWhole)
{
    // Each semicolon, carriage return and line feed becomes one space, and nothing is merged or
    // trimmed: the four characters of "\r\n;;" give four spaces, and the trailing semicolon of
    // "Re\rduced;" leaves a trailing space.
    const struct {
        const char* pressure;
        const char* state;
        const char* pressureCell;
        const char* stateCell;
    } cases[] = {
        {"Normal", "Stable", "Normal", "Stable"},
        {"a;b", "Stable", "a b", "Stable"},
        {"Normal", "line\nbreak", "Normal", "line break"},
        {"\r\n;;", "Re\rduced;", "    ", "Re duced "},
        {"", "", "", ""},
    };
    std::vector<MetricSample> samples;
    for (const auto& c : cases) {
        // The elapsed time is the index of the case, and case n ends up in table line n + 1, below
        // the header.
        MetricSample text = sample(double(samples.size()));
        text.pressureLevel = QString::fromLatin1(c.pressure);
        text.thermalState = QString::fromLatin1(c.state);
        samples.push_back(text);
    }
    const QString text = CSVExport::text(samples, kUTC);
    const QStringList table = lines(text);
    // A line break that got through would add a line here. The check is an assertion because the
    // loop below indexes the table by case.
    ASSERT_EQ(table.size(), qsizetype(std::size(cases)) + 1);
    const qsizetype pressure = column(text, QStringLiteral("Memory Pressure"));
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const QStringList row = fields(table[qsizetype(index) + 1]);
        ASSERT_EQ(row.size(), fields(table.front()).size()) << index;
        EXPECT_EQ(row[pressure], QString::fromLatin1(cases[index].pressureCell)) << index;
        EXPECT_EQ(row[pressure + 1], QString::fromLatin1(cases[index].stateCell)) << index;
    }
}

// Three rows cover ordinary fractions, values that sit just below a whole number in binary, and
// values that have no 64-bit whole number.
TEST(CSVExportText, WholeNumbersOfPowersFrequenciesAndReadings)
{
    MetricSample powers = sample(7.5);
    powers.cpuPowerWatts = 1.2345;
    powers.gpuPowerWatts = 0.5;
    powers.gpuFrequencyGHz = 1.398;
    powers.batteryPercent.reset();
    // The GPU average is left unset and has to appear as 0 between its neighbours.
    powers.temperatures = TemperatureReading{.eCoreAvg = 55.9, .pCoreAvg = 71.2, .packageTemp = 80.99};
    // The double nearest to 1.001, times 1000, comes out slightly below 1001, so plain truncation
    // would print 1000. The same value is used for a core, the GPU and the CPU power.
    MetricSample exact = sample(8.5, {cluster("E", true, 1.001, 1)});
    exact.gpuFrequencyGHz = 1.001;
    exact.nePowerWatts = 0.011;
    exact.cpuPowerWatts = 1.001;
    MetricSample broken = sample(9.5);
    broken.cpuUsagePercent = std::numeric_limits<double>::quiet_NaN();
    broken.cpuPowerWatts = std::numeric_limits<double>::infinity();
    broken.gpuPowerWatts = 1e300;

    const QString text = CSVExport::text({powers, exact, broken}, kUTC);
    const QStringList table = lines(text);
    const QStringList first = fields(table[1]);
    const qsizetype cpuPower = column(text, QStringLiteral("CPU Power (mW)"));
    // 1.2345 W is cut to 1234 mW, the missing Neural Engine power counts as 0, and the total is
    // 1234 + 500 = 1734.
    EXPECT_EQ(first.mid(cpuPower, 4), QStringList({"1234", "500", "0", "1734"}));
    EXPECT_EQ(first[1], QStringLiteral("100")) << "no battery reads as mains power";
    EXPECT_EQ(first[2], QStringLiteral("99"));
    EXPECT_EQ(first[3], QStringLiteral("42"));
    EXPECT_EQ(first[4], QStringLiteral("0")) << "no Neural Engine power";
    const qsizetype gpu = column(text, QStringLiteral("GPU Cluster 1 (MHz)"));
    // The sample has a single GPU frequency, which is repeated in all four cluster columns.
    EXPECT_EQ(first.mid(gpu, 4), QStringList({"1398", "1398", "1398", "1398"}));
    const qsizetype temperatures = column(text, QStringLiteral("E-Core Temp (°C)"));
    EXPECT_EQ(first.mid(temperatures, 4), QStringList({"55", "71", "0", "80"}));
    EXPECT_EQ(first.mid(first.size() - 3), QStringList({"Normal", "Stable", "2026-01-01 00:00:07"}));

    const QStringList second = fields(table[2]);
    EXPECT_EQ(second[1], QStringLiteral("87"));
    // A reading of 0.011 W is enough for a full Neural Engine load; the row before, without a
    // reading, has 0.
    EXPECT_EQ(second[4], QStringLiteral("100"));
    // The first sample of this recording has no clusters at all, yet index 5 is still an E-core
    // column, unlike a first sample that has clusters but no efficient one.
    EXPECT_EQ(second[5], QStringLiteral("1001")) << "1.001 GHz is 1001 MHz";
    EXPECT_EQ(second[gpu], QStringLiteral("1001"));
    EXPECT_EQ(second.mid(cpuPower, 4), QStringList({"1001", "0", "11", "1012"}));

    const QStringList third = fields(table[3]);
    EXPECT_EQ(third[2], QStringLiteral("0")) << "a reading that is not a number";
    // Infinity and 1e300 cannot be converted to a 64-bit integer, and neither can their sum, so
    // the total falls to 0 together with its parts.
    EXPECT_EQ(third.mid(cpuPower, 4), QStringList({"0", "0", "0", "0"})) << "values beyond 64 bits";
}

// Minutes are rounded up: 1200.5 s is a little over 20 minutes and gives 21, while exactly 1200 s
// stays at 20. An empty recording gives 0.
TEST(CSVExportText, TheFileNameCountsStartedMinutes)
{
    const QDateTime moment(QDate(2026, 3, 14), QTime(9, 5, 7));
    EXPECT_EQ(CSVExport::fileName({}, moment), QStringLiteral("Kelvane_StressTest_0min_20260314_090507.csv"));
    EXPECT_EQ(CSVExport::fileName({sample(1200.5)}, moment),
              QStringLiteral("Kelvane_StressTest_21min_20260314_090507.csv"));
    EXPECT_EQ(CSVExport::fileName({sample(1200)}, moment),
              QStringLiteral("Kelvane_StressTest_20min_20260314_090507.csv"));
}

TEST(CSVExportText, ScaledValuesAreTruncatedAfterANudge)
{
    // The nudge must lift 1000.999… to 1001 but stay small enough that 0.9999 is still cut to 0
    // and 1234.5 to 1234. For negative values it points away from zero, so -1.001 gives -1001.
    EXPECT_EQ(CSVExport::wholeThousandths(1.001), 1001);
    EXPECT_EQ(CSVExport::wholeThousandths(1.2345), 1234);
    EXPECT_EQ(CSVExport::wholeThousandths(0.0009999), 0);
    EXPECT_EQ(CSVExport::wholeThousandths(-1.001), -1001);
    EXPECT_EQ(CSVExport::wholeNumber(-3.7), -3);
    // The 64-bit range ends near 9.22e18, so 9.3e18 has no result. The lower limit, -2^63, is
    // exact as a double and is still accepted.
    EXPECT_FALSE(CSVExport::wholeNumber(9.3e18));
    EXPECT_EQ(CSVExport::wholeNumber(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
}

// Three saves on one panel: no answer, a path that holds an older file, and a path in a folder
// that does not exist.
TEST(CSVExportThroughThePanel, WritesTheChosenFileOrReportsWhyNot)
{
    ManualScheduler scheduler;
    TemporaryDirectory folder;
    FakeSavePanel panel;
    const std::vector<MetricSample> samples = {sample(0), sample(61)};

    // The panel has no answer yet, which save reports as an error with code 3072. The last save
    // below must give a different code, so that callers can tell a cancelled panel from a failed
    // write.
    const auto cancelled = CSVExport::save(samples, panel, scheduler.clock());
    ASSERT_TRUE(std::holds_alternative<base::Error>(cancelled));
    EXPECT_EQ(std::get<base::Error>(cancelled).domain, "NSCocoaErrorDomain");
    EXPECT_EQ(std::get<base::Error>(cancelled).code, 3072);
    // 61 s counts as two started minutes. Only the start of the name is compared, because the rest
    // depends on the time of the save.
    EXPECT_TRUE(panel.lastRequest.suggestedFileName.startsWith(QStringLiteral("Kelvane_StressTest_2min_")));
    EXPECT_EQ(panel.lastRequest.allowedContentTypes,
              std::vector<platform::ContentType>({platform::ContentType::commaSeparatedText}));

    const QString path = QString::fromStdString((folder.path() / "export.csv").string());
    {
        // The block ends the life of the QFile, which flushes and closes it before the export
        // replaces the content.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older and much longer file that the export replaces whole\n");
    }
    panel.answer = path;
    const auto written = CSVExport::save(samples, panel, scheduler.clock());
    ASSERT_TRUE(std::holds_alternative<QString>(written));
    EXPECT_EQ(std::get<QString>(written), path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // No zone is passed here, so the comparison uses the default one, as the saved file does. The
    // degree signs in the header make the UTF-8 encoding visible in the bytes.
    EXPECT_EQ(bytes, CSVExport::text(samples).toUtf8());
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF")) << "no byte-order mark";

    panel.answer = QString::fromStdString((folder.path() / "missing" / "export.csv").string());
    const auto failed = CSVExport::save(samples, panel, scheduler.clock());
    ASSERT_TRUE(std::holds_alternative<base::Error>(failed));
    EXPECT_NE(std::get<base::Error>(failed).code, 3072);
    EXPECT_FALSE(std::get<base::Error>(failed).message.empty());
}

TEST(CSVExportThroughThePanel, IsWrittenThroughLinksKeepsPermissionsAndReportsAFullDisk)
{
    ManualScheduler scheduler;
    FakeSavePanel panel;
    const std::vector<MetricSample> samples = {sample(0), sample(61)};
    // Holds the outcome of the latest save only: a success clears it, so after the helper returns
    // it describes the last case that ran.
    std::optional<base::Error> lastError;
    expectAChosenFileExport([&](const std::filesystem::path& path) {
        panel.answer = QString::fromStdString(path.string());
        const auto written = CSVExport::save(samples, panel, scheduler.clock());
        lastError = std::holds_alternative<base::Error>(written)
                        ? std::optional<base::Error>(std::get<base::Error>(written))
                        : std::nullopt;
        return !lastError;
    });
    // A skip raised inside the helper leaves only the helper, so the test has to return by itself
    // before it looks at the error.
    if (IsSkipped()) {
        return;  // the full disk, the table's last case, did not run: it says why
    }
    // The full disk's save: the platform's out-of-space error, with the system's reason.
    ASSERT_TRUE(lastError.has_value()) << "the full disk's save reported no failure";
    EXPECT_EQ(lastError->domain, "NSCocoaErrorDomain");
    EXPECT_EQ(lastError->code, 640);
    EXPECT_EQ(lastError->message, "No space left on device");
}
