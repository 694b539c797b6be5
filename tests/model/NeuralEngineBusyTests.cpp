#include <gtest/gtest.h>

#include <QTimeZone>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "dashboard/LiveChartSeries.h"
#include "dashboard/MetricCardsPresenter.h"
#include "history/CSVExport.h"
#include "history/StabilityScore.h"
#include "menubar/MenuBarPanelPresenter.h"
#include "model/MetricTable.h"
#include "model/ReportData.h"
#include "reports/ReportSeries.h"
#include "session/TestSession.h"
#include "QStringPrinter.h"

// The Neural Engine's one busy rule and every place that shows or counts the
// Neural Engine as busy: each asks the rule, so each turns with it.

namespace {

TEST(NeuralEngineBusy, StrictlyAboveTheThresholdAndNeverWithoutAPower)
{
    const struct {
        std::optional<double> watts;
        bool busy;
    } rows[] = {
        {std::nullopt, false},
        {0.0, false},
        {0.01, false},
        {0.0101, true},
        {2.5, true},
        {-1.0, false},
        {std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(isNeuralEngineBusy(row.watts), row.busy) << row.watts.value_or(-999);
    }
}

// One sample as a test records it, with the given Neural Engine power.
MetricSample sampleAt(double nePowerWatts)
{
    MetricSample sample;
    sample.elapsedSeconds = 1;
    sample.cpuUsagePercent = 100;
    sample.cpuPowerWatts = 20;
    sample.gpuPowerWatts = 10;
    sample.nePowerWatts = nePowerWatts;
    sample.timestamp = QDateTime(QDate(2025, 3, 14), QTime(9, 30, 0), QTimeZone::utc());
    return sample;
}

// Whether each consumer shows or counts the Neural Engine as busy at the power.
struct Consumer {
    const char* name;
    std::function<bool(const MetricSample&)> showsBusy;
};

const std::vector<Consumer>& consumers()
{
    static const std::vector<Consumer> all{
        {"the metric table's NE load",
         [](const MetricSample& s) { return metricInfo(Metric::neLoad).value(s) == 100.0; }},
        {"the Neural Engine card",
         [](const MetricSample& s) { return MetricCardsPresenter::isNeuralEngineActive(s.nePowerWatts, false, {}); }},
        {"the menu-bar panel",
         [](const MetricSample& s) { return MenuBarPanelPresenter::neuralEngineLoad(&s, {}) == "100%"; }},
        {"the live power chart",
         [](const MetricSample& s) {
             return !LiveChartSeries::powerChart(std::vector{s}, std::nullopt).neuralEngine.empty();
         }},
        {"the report's load chart",
         [](const MetricSample& s) {
             ReportData report;
             report.samples = {s};
             const ReportChartContent load = ReportSeries::content(ReportChartType::load, report);
             for (const ChartLine& line : load.lines) {
                 if (line.series == QLatin1String("NE")) {
                     return line.ys == std::vector<double>{100};
                 }
             }
             ADD_FAILURE() << "the load chart has no NE line";
             return false;
         }},
        {"the CSV's NE load column",
         [](const MetricSample& s) {
             return CSVExport::text({s}, QTimeZone::utc())
                        .split(QLatin1Char('\n'))
                        .at(1)
                        .split(QLatin1Char(';'))
                        .at(4) == "100";
         }},
        {"the stability score", [](const MetricSample& s) { return componentStabilities({s}).neuralEngine == 100.0; }},
        {"the full-load check",
         [](const MetricSample& s) { return TestSession::isFullLoad(true, s.nePowerWatts, 5.0); }},
    };
    return all;
}

TEST(NeuralEngineBusy, EveryConsumerTurnsAtTheOneThreshold)
{
    // Just above the threshold every consumer shows a busy Neural Engine,
    // just below none does; the powers sit a hair from it on either side, so
    // a consumer with a threshold of its own shows here.
    for (const Consumer& consumer : consumers()) {
        for (const double watts : {0.0, 0.005, 0.01, 0.0101, 0.015, 0.025}) {
            EXPECT_EQ(consumer.showsBusy(sampleAt(watts)), isNeuralEngineBusy(watts))
                << consumer.name << " at " << watts << " W";
        }
        EXPECT_TRUE(consumer.showsBusy(sampleAt(0.015))) << consumer.name;
        EXPECT_FALSE(consumer.showsBusy(sampleAt(0.005))) << consumer.name;
    }
}

}  // namespace
