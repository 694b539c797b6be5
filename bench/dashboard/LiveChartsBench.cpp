// The live charts' cost for one new sample with 600 held (goal: below 3 ms
// in a release build): the four cards rebuild their series from the samples
// and QCustomPlot replots the four charts, on the offscreen platform.
//   BM_LiveChartsNewSample   series of all four cards + their replots (the goal)
//   BM_LiveChartsSeriesOnly  the pure series builders alone, for the four charts
//   BM_LiveChartsNewSampleAndPaint  as the first, and the widgets' repaint too

#include <benchmark/benchmark.h>

#include <QApplication>

#include "OffscreenApplication.h"

#include "LiveChartFixtureSource.h"
#include "dashboard/CpuFrequencyCard.h"
#include "dashboard/GpuFrequencyCard.h"
#include "dashboard/LiveChartSeries.h"
#include "dashboard/LiveChartsGrid.h"
#include "dashboard/PowerChartCard.h"
#include "dashboard/TemperatureChartCard.h"
#include "ui/charts/ChartPlot.h"

namespace {

struct Rig {
    std::vector<MetricSample> fixture = LiveChartFixture::underTest();
    LiveChartFixture::Source source{fixture};
    LiveChartsGrid grid{&source};
    std::size_t next = 0;

    Rig()
    {
        grid.setHasPrivilegedTelemetry(true);
        grid.show();
        grid.resize(920, grid.heightForWidth(920));
        QCoreApplication::processEvents();
    }

    MetricSample nextSample() { return fixture[next++ % fixture.size()]; }

    void replotAll()
    {
        for (charts::ChartPlot* plot : {&grid.cpuFrequencyCard().plot(), &grid.gpuFrequencyCard().plot(),
                                        &grid.temperatureCard().plot(), &grid.powerCard().plot()}) {
            plot->runQueuedReplot();
        }
    }
};

void BM_LiveChartsNewSample(benchmark::State& state)
{
    offscreenApplication();
    Rig rig;
    for ([[maybe_unused]] auto _ : state) {
        rig.source.append(rig.nextSample());  // the cards rebuild their series and queue a replot
        rig.replotAll();                      // the replot the queue would run, now
        state.PauseTiming();
        QCoreApplication::processEvents();  // drop the queued work outside the measurement
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LiveChartsNewSample)->Unit(benchmark::kMicrosecond);

void BM_LiveChartsNewSampleAndPaint(benchmark::State& state)
{
    offscreenApplication();
    Rig rig;
    for ([[maybe_unused]] auto _ : state) {
        rig.source.append(rig.nextSample());
        QCoreApplication::processEvents();  // queued replots, layouts and the windows' repaint
    }
}
BENCHMARK(BM_LiveChartsNewSampleAndPaint)->Unit(benchmark::kMicrosecond);

void BM_LiveChartsSeriesOnly(benchmark::State& state)
{
    const std::vector<MetricSample> samples = LiveChartFixture::underTest();
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(LiveChartSeries::temperatureChart(samples));
        benchmark::DoNotOptimize(LiveChartSeries::powerChart(samples, 2.0));
        benchmark::DoNotOptimize(LiveChartSeries::cpuFrequencyChart(samples));
        benchmark::DoNotOptimize(LiveChartSeries::gpuFrequencyChart(samples, 16, 4));
    }
}
BENCHMARK(BM_LiveChartsSeriesOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
