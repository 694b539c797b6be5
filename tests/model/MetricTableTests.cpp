#include <gtest/gtest.h>

#include <limits>

#include "model/MetricTable.h"

namespace {

TEST(MetricTable, EveryMetricSitsAtItsOwnPlaceAndReadsItsField)
{
    MetricSample sample;
    sample.cpuUsagePercent = 41;
    sample.gpuFrequencyGHz = 1.4;
    sample.nePowerWatts = 0.5;
    sample.temperatures.packageTemp = 55;
    for (std::size_t index = 0; index < kMetricCount; ++index) {
        EXPECT_EQ(static_cast<std::size_t>(metricTable()[index].metric), index);
    }
    EXPECT_EQ(metricInfo(Metric::cpuLoad).value(sample), 41.0);
    EXPECT_EQ(metricInfo(Metric::gpuFrequency).value(sample), 1.4);
    EXPECT_EQ(metricInfo(Metric::nePower).value(sample), 0.5);
    EXPECT_EQ(metricInfo(Metric::packageTemperature).value(sample), 55.0);
    EXPECT_EQ(metricInfo(Metric::packageTemperature).labelText(), "Package");
    EXPECT_EQ(metricInfo(Metric::gpuTemperature).unitText(), QString::fromUtf8("\u00b0C"));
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

}  // namespace
