// Speed of the report windows with real stored files: opening the report of a
// stored one-hour test (read, decode, build and draw the window), exporting
// its chart as PDF, listing a history of 200 stored one-hour tests in the
// history window (offscreen), drawing each chart of a one-hour test, and
// opening a fourteen-hour stored test.
//
// Goals: the report window in under 300 ms; the PDF in under 1 s; the
// history listing in under 500 ms; every chart of a one-hour test drawn in
// under 100 ms; the fourteen-hour test's window shown without holding the
// GUI thread for more than a second at a stretch.

#include <benchmark/benchmark.h>

#include "BenchMoment.h"

#include <QApplication>
#include <QDate>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTime>

#include <QElapsedTimer>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "history/TestHistoryStore.h"
#include "reports/HistoryView.h"
#include "reports/ReportChartView.h"
#include "reports/ReportPDF.h"
#include "reports/ReportView.h"
#include "ui/charts/ChartPlot.h"

namespace fs = std::filesystem;

namespace {

QApplication& application()
{
    static int argc = 1;
    static char name[] = "ReportBenchmarks";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// A one-hour test, one sample a second, on 4 efficiency and 8 performance cores.
ReportData oneHourReport()
{
    ReportData report;
    const QDateTime start(QDate(2025, 3, 14), QTime(9, 30, 0));
    for (int second = 1; second <= 3600; ++second) {
        MetricSample sample{.timestamp = start.addSecs(second), .elapsedSeconds = double(second)};
        sample.cpuUsagePercent = 97 + std::fmod(second * 0.37, 3);
        sample.gpuUsagePercent = second % 97 == 0 ? 0 : 95;
        sample.thermalState = second < 1200 ? QStringLiteral("Stable") : QStringLiteral("Reduced");
        sample.batteryPercent = 100 - second / 60.0;
        sample.systemPowerWatts = 70 + std::fmod(second * 0.7, 5);
        sample.cpuPowerWatts = 30 + std::fmod(second * 0.3, 2);
        sample.gpuPowerWatts = 20 + std::fmod(second * 0.2, 2);
        sample.nePowerWatts = 2;
        CPUClusterSample e{.name = QStringLiteral("E"), .isEfficiency = true, .frequencyGHz = 2.4};
        CPUClusterSample p{.name = QStringLiteral("P"), .isEfficiency = false, .frequencyGHz = 3.4};
        for (int core = 0; core < 4; ++core) {
            e.cores.push_back({.coreIndex = core, .frequencyGHz = 2.4 - std::fmod(second * 0.001, 0.1)});
        }
        for (int core = 0; core < 8; ++core) {
            p.cores.push_back({.coreIndex = 4 + core, .frequencyGHz = 3.4 - std::fmod(second * 0.002, 0.3)});
        }
        sample.cpuClusters = {e, p};
        sample.gpuFrequencyGHz = 1.4;
        sample.temperatures = {
            .eCoreAvg = 60, .pCoreAvg = 80 + std::fmod(second * 0.1, 5), .gpuAvg = 70, .packageTemp = 85};
        report.samples.push_back(sample);
    }
    report.summary = {.startedAt = start,
                      .endedAt = start.addSecs(3600),
                      .durationSeconds = 3600,
                      .displayDurationSeconds = 3600,
                      .peakCPUUsagePercent = 100,
                      .peakGPUUsagePercent = 95,
                      .sampleCount = 3600};
    report.profile = {.model = QStringLiteral("VirtualMac1,1"),
                      .chip = QStringLiteral("Apple Virtual SoC"),
                      .cpuCoreCount = 12,
                      .totalMemoryGB = 32,
                      .gpuCoreCount = 16,
                      .neCoreCount = 16,
                      .operatingSystem = QStringLiteral("Version 15.1")};
    report.startedAt = start;
    report.endedAt = start.addSecs(3600);
    report.completed = true;
    return report;
}

// A test of `seconds` samples, one a second, with the noise of a real
// recording: loads, clocks, powers and temperatures that wander from second to
// second, a GPU that drops out now and then, and the thermal state changing a
// few times an hour.
ReportData recordedReport(int seconds)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    ReportData report;
    report.samples.reserve(std::size_t(seconds));
    const QDateTime start(QDate(2025, 3, 14), QTime(9, 30, 0));
    double heat = 60;
    for (int second = 1; second <= seconds; ++second) {
        heat = std::clamp(heat + (unit(random) - 0.49) * 0.4, 55.0, 99.0);
        MetricSample sample{.timestamp = start.addSecs(second), .elapsedSeconds = double(second)};
        sample.cpuUsagePercent = 94 + 6 * unit(random);
        sample.gpuUsagePercent = unit(random) < 0.01 ? 0 : 90 + 10 * unit(random);
        const int phase = (second / 700) % 5;
        sample.thermalState = phase == 1   ? QStringLiteral("Reduced")
                              : phase == 3 ? QStringLiteral("Throttling")
                                           : QStringLiteral("Stable");
        sample.batteryPercent = 100 - second / 60.0 - unit(random) * 0.1;
        sample.cpuPowerWatts = 28 + 4 * unit(random);
        sample.gpuPowerWatts = 18 + 4 * unit(random);
        sample.nePowerWatts = unit(random) < 0.02 ? 0.0 : 1.5 + unit(random);
        sample.systemPowerWatts =
            *sample.cpuPowerWatts + *sample.gpuPowerWatts + *sample.nePowerWatts + 8 + unit(random);
        CPUClusterSample e{.name = QStringLiteral("E"), .isEfficiency = true, .frequencyGHz = 2.4};
        CPUClusterSample p{.name = QStringLiteral("P"), .isEfficiency = false, .frequencyGHz = 3.4};
        for (int core = 0; core < 4; ++core) {
            e.cores.push_back({.coreIndex = core, .frequencyGHz = 2.3 + 0.1 * unit(random)});
        }
        for (int core = 0; core < 8; ++core) {
            p.cores.push_back({.coreIndex = 4 + core, .frequencyGHz = 3.0 + 0.4 * unit(random)});
        }
        sample.cpuClusters = {e, p};
        sample.gpuFrequencyGHz = 1.2 + 0.2 * unit(random);
        sample.temperatures = {.eCoreAvg = heat - 15 + unit(random),
                               .pCoreAvg = heat + unit(random),
                               .gpuAvg = heat - 8 + unit(random),
                               .packageTemp = heat + 3 + unit(random)};
        report.samples.push_back(std::move(sample));
    }
    report.summary = {.startedAt = start,
                      .endedAt = start.addSecs(seconds),
                      .durationSeconds = double(seconds),
                      .displayDurationSeconds = double(seconds),
                      .peakCPUUsagePercent = 100,
                      .peakGPUUsagePercent = 100,
                      .sampleCount = seconds};
    report.profile = {.model = QStringLiteral("VirtualMac1,1"),
                      .chip = QStringLiteral("Apple Virtual SoC"),
                      .cpuCoreCount = 12,
                      .totalMemoryGB = 32,
                      .gpuCoreCount = 16,
                      .neCoreCount = 16,
                      .operatingSystem = QStringLiteral("Version 15.1")};
    report.startedAt = start;
    report.endedAt = start.addSecs(seconds);
    report.completed = true;
    return report;
}

// A results folder of `count` copies of one stored one-hour test.
struct StoredHistory {
    explicit StoredHistory(int count, const ReportData& stored = oneHourReport())
        : folder(fs::temp_directory_path() / ("kelvane-report-bench-" + std::to_string(::getpid())))
        , store(TestHistoryStore::Services{
              .resultsDirectory = [this] { return folder / "results"; },
              .runLogDirectory = [this] { return folder / "logs"; },
              .now = [] { return std::chrono::system_clock::now(); },
              .bundleInfoString = [](const char*) { return std::optional<QString>(QStringLiteral("1")); },
              .rootFileSystemSize = [] { return std::optional<std::int64_t>(1000); },
              .neuralEngineCores = {},
              .log = LogSink::discard(),
          })
    {
        fs::create_directories(folder / "results");
        file = store.save(stored)->file;
        for (int index = 1; index < count; ++index) {
            fs::copy_file(file, folder / "results" / ("copy_" + std::to_string(index) + ".json"));
        }
    }
    ~StoredHistory() { fs::remove_all(folder); }

    fs::path folder;
    TestHistoryStore store;
    fs::path file;
};

const auto noCatalogue = [](const QString&) { return std::optional<MacModelEntry>(); };

void BM_OpenStoredOneHourReport(benchmark::State& state)
{
    application();
    StoredHistory history(1);
    for ([[maybe_unused]] auto _ : state) {
        const std::optional<ReportData> report = history.store.loadReport(history.file);
        ReportView view(*report,
                        ReportView::Services{.modelLookup = noCatalogue, .systemPrefersDark = [] { return false; }});
        view.resize(1100, 700);
        const QPixmap drawn = view.grab();  // lays out and draws everything once
        benchmark::DoNotOptimize(drawn.cacheKey());
    }
}
BENCHMARK(BM_OpenStoredOneHourReport)->Unit(benchmark::kMillisecond)->Iterations(bench::length(5));

void BM_ExportOneHourPDF(benchmark::State& state)
{
    application();
    const ReportData report = oneHourReport();
    const fs::path target = fs::temp_directory_path() / ("kelvane-report-bench-" + std::to_string(::getpid()) + ".pdf");
    for ([[maybe_unused]] auto _ : state) {
        const ReportPDF::Page page = ReportPDF::draw(ReportChartType::temperatures, report, std::nullopt, true);
        benchmark::DoNotOptimize(ReportPDF::write(QString::fromStdString(target.string()), page));
    }
    fs::remove(target);
}
BENCHMARK(BM_ExportOneHourPDF)->Unit(benchmark::kMillisecond)->Iterations(bench::length(5));

void BM_ListTwoHundredStoredTests(benchmark::State& state)
{
    application();
    StoredHistory history(200);
    HistoryView view(
        HistoryView::Services{.store = history.store, .modelLookup = noCatalogue, .log = LogSink::discard()});
    for ([[maybe_unused]] auto _ : state) {
        QSignalSpy loaded(&view, &HistoryView::listLoaded);
        view.reload();
        if (loaded.count() == 0) {
            loaded.wait(60'000);
        }
        benchmark::DoNotOptimize(view.tests().size());
    }
}
BENCHMARK(BM_ListTwoHundredStoredTests)->Unit(benchmark::kMillisecond)->Iterations(bench::length(3));

// One chart of a one-hour recording at the report window's default size
// (the chart area of a 1100 × 700 window): its plot drawn anew and the view
// painted, as a new theme or a resize of the window has it.
void BM_DrawOneHourChart(benchmark::State& state)
{
    application();
    static const ReportData report = recordedReport(3600);
    const auto type = ReportChartTypes::allCases[std::size_t(state.range(0))];
    ReportChartView view(type, report, std::nullopt);
    view.resize(919, 658);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    QCoreApplication::processEvents();
    auto* plot = static_cast<charts::ChartPlot*>(view.plot());
    for ([[maybe_unused]] auto _ : state) {
        plot->replot(QCustomPlot::rpImmediateRefresh);
        benchmark::DoNotOptimize(view.grab().cacheKey());
    }
    state.SetLabel(ReportChartTypes::rawValue(type).toStdString());
    state.counters["goal ms"] = 100;
}
BENCHMARK(BM_DrawOneHourChart)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(1));

// The same chart made from the report and drawn once: the model, the
// widgets, the plot's data and the first drawing.
void BM_MakeAndDrawOneHourChart(benchmark::State& state)
{
    application();
    static const ReportData report = recordedReport(3600);
    const auto type = ReportChartTypes::allCases[std::size_t(state.range(0))];
    for ([[maybe_unused]] auto _ : state) {
        ReportChartView view(type, report, std::nullopt);
        view.resize(919, 658);
        benchmark::DoNotOptimize(view.grab().cacheKey());
    }
    state.SetLabel(ReportChartTypes::rawValue(type).toStdString());
    state.counters["goal ms"] = 100;
}
BENCHMARK(BM_MakeAndDrawOneHourChart)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(1));

// Opening a stored fourteen-hour test as the shell does (read the file on
// the GUI thread, build the window, show and paint it) until its chart is
// painted too. "longest hold ms": the longest the GUI thread went without
// turning its event loop (a timer asks for a turn every millisecond);
// "shown ms": until the window first painted; "chart ms": until its chart did.
void BM_OpenStoredFourteenHourReport(benchmark::State& state)
{
    application();
    static const StoredHistory history(1, recordedReport(14 * 3600));
    {
        // What the application has done before it opens any report: fonts,
        // icons and the thread pool ready.
        ReportView warm(recordedReport(60), ReportView::Services{.modelLookup = noCatalogue});
        warm.show();
        warm.repaint();
    }
    qint64 longest = 0;
    double shown = 0;
    double chart = 0;
    for ([[maybe_unused]] auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        const auto turn = [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        };
        std::optional<ReportData> report = history.store.loadReport(history.file);
        ReportView view(std::move(*report),
                        ReportView::Services{.modelLookup = noCatalogue, .systemPrefersDark = [] { return false; }});
        bool chartShown = view.findChild<ReportChartView*>() != nullptr;
        QObject::connect(&view, &ReportView::chartShown, [&chartShown] { chartShown = true; });
        view.resize(1100, 700);
        view.show();
        view.repaint();
        shown = double(clock.nsecsElapsed()) / 1e6;
        turn();
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, turn);
        ticker.start(1);
        while (!chartShown) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        QCoreApplication::processEvents();  // lays the chart out
        view.repaint();
        turn();
        chart = double(clock.nsecsElapsed()) / 1e6;
    }
    state.counters["longest hold ms"] = double(longest) / 1e6;
    state.counters["shown ms"] = shown;
    state.counters["chart ms"] = chart;
    state.counters["goal ms"] = 1000;
}
BENCHMARK(BM_OpenStoredFourteenHourReport)->Unit(benchmark::kMillisecond)->Iterations(bench::length(3));

}  // namespace
