/*
 * Checks the table that gives each metric its reader, names, units and decimals. Samples with
 * known readings go through metricInfo to show that a metric reads its own field and that a
 * missing or non-finite value comes back empty. A last pass over the whole table checks the rules
 * that rows must keep among themselves, so a newly added metric is covered without a change here.
 */
#include <gtest/gtest.h>

#include <QSet>

#include <limits>
#include <map>

#include "model/MetricTable.h"
#include "QStringPrinter.h"

namespace {

TEST(MetricTable, EveryMetricSitsAtItsOwnPlaceAndReadsItsField)
{
    MetricSample sample;
    sample.cpuUsagePercent = 41;
    sample.gpuFrequencyGHz = 1.4;
    sample.nePowerWatts = 0.5;
    sample.temperatures.packageTemp = 55;
    for (std::size_t index = 0; index < kMetricCount; ++index) {
        // The enum value doubles as the row's index, so a row inserted out of enum order fails
        // here.
        EXPECT_EQ(static_cast<std::size_t>(metricTable()[index].metric), index);
    }
    EXPECT_EQ(metricInfo(Metric::cpuLoad).value(sample), 41.0);
    EXPECT_EQ(metricInfo(Metric::gpuFrequency).value(sample), 1.4);
    EXPECT_EQ(metricInfo(Metric::nePower).value(sample), 0.5);
    EXPECT_EQ(metricInfo(Metric::packageTemperature).value(sample), 55.0);
    EXPECT_EQ(metricInfo(Metric::packageTemperature).shortLabelText(), "Package");
    EXPECT_EQ(metricInfo(Metric::packageTemperature).labelText(), "Package Temp");
    EXPECT_EQ(metricInfo(Metric::gpuTemperature).unitText(), QString::fromUtf8("\u00b0C"));
    // No system power was set, and the reader reports that as empty rather than as zero.
    EXPECT_FALSE(metricInfo(Metric::systemPower).value(sample).has_value());
}

TEST(MetricTable, ANonFiniteReadingReadsAsMissing)
{
    MetricSample sample;
    sample.cpuPowerWatts = std::numeric_limits<double>::quiet_NaN();
    sample.gpuUsagePercent = std::numeric_limits<double>::infinity();
    sample.temperatures.eCoreAvg = -std::numeric_limits<double>::infinity();
    EXPECT_FALSE(metricInfo(Metric::cpuPower).value(sample).has_value());
    EXPECT_FALSE(metricInfo(Metric::gpuLoad).value(sample).has_value());
    EXPECT_FALSE(metricInfo(Metric::eCoreTemperature).value(sample).has_value());
}

TEST(MetricTable, EveryMetricIsNamedAndWrittenAlikeWithTheOthersOfItsUnit)
{
    // The metrics of one unit share a chart, its legend and the decimals of
    // its figures; each needs names, a 7-bit unit for the plain texts and a
    // short label its legend row can be told apart by.
    std::map<QString, int> decimalsOfUnit;
    // Short labels must differ within one unit, while full labels must differ across the whole
    // table.
    std::map<QString, QSet<QString>> shortLabelsOfUnit;
    QSet<QString> labels;
    for (const MetricInfo& info : metricTable()) {
        SCOPED_TRACE(info.label);
        EXPECT_FALSE(info.labelText().isEmpty());
        EXPECT_FALSE(info.shortLabelText().isEmpty());
        EXPECT_FALSE(info.unitText().isEmpty());
        // A row without a reader ends the test at once.
        ASSERT_NE(info.read, nullptr);
        for (const QChar character : info.plainUnitText()) {
            EXPECT_LT(character.unicode(), 0x80) << info.plainUnit;
        }
        // The two sides are both booleans: the plain unit equals the normal one exactly when the
        // unit is not the degree one, whose sign lies outside 7 bits.
        EXPECT_EQ(info.plainUnitText() == info.unitText(), info.unitText() != QString::fromUtf8("\u00b0C"));
        EXPECT_GE(info.decimals, 0);
        EXPECT_LE(info.decimals, 3);
        EXPECT_GE(info.compactDecimals, 0);
        // Compact figures may carry one decimal more than the normal ones, so a metric with 0
        // decimals may use 0 or 1 here.
        EXPECT_LE(info.compactDecimals, info.decimals + 1);
        // try_emplace keeps the first entry, so the first metric of a unit sets the decimals. If
        // it has 1 and a later one has 2, the comparison below fails.
        const auto [known, added] = decimalsOfUnit.try_emplace(info.unitText(), info.decimals);
        EXPECT_EQ(known->second, info.decimals) << "another " << info.unit << " metric has other decimals";
        EXPECT_FALSE(shortLabelsOfUnit[info.unitText()].contains(info.shortLabelText()));
        shortLabelsOfUnit[info.unitText()].insert(info.shortLabelText());
        EXPECT_FALSE(labels.contains(info.labelText()));
        labels.insert(info.labelText());
    }
}

}  // namespace
