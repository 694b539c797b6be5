// Speed of the report windows with real stored files: opening the report of a
// stored one-hour test (read, decode, build and draw the window), exporting
// its chart as PDF, and listing a history of 200 stored one-hour tests in the
// history window (offscreen).
//
// Goals: the report window in under 300 ms; the PDF in under 1 s; the
// history listing in under 500 ms.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDate>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTime>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "history/TestHistoryStore.h"
#include "reports/HistoryView.h"
#include "reports/ReportPDF.h"
#include "reports/ReportView.h"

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
        sample.temperatures = {.eCoreAvg = 60, .pCoreAvg = 80 + std::fmod(second * 0.1, 5), .gpuAvg = 70, .packageTemp = 85};
        report.samples.push_back(sample);
    }
    report.summary = {.startedAt = start, .endedAt = start.addSecs(3600), .durationSeconds = 3600,
                      .displayDurationSeconds = 3600, .peakCPUUsagePercent = 100, .peakGPUUsagePercent = 95,
                      .sampleCount = 3600};
    report.profile = {.model = QStringLiteral("VirtualMac1,1"), .chip = QStringLiteral("Apple Virtual SoC"),
                      .cpuCoreCount = 12, .totalMemoryGB = 32, .gpuCoreCount = 16, .neCoreCount = 16,
                      .operatingSystem = QStringLiteral("Version 15.1")};
    report.startedAt = start;
    report.endedAt = start.addSecs(3600);
    report.completed = true;
    return report;
}

// A results folder of `count` copies of one stored one-hour test.
struct StoredHistory {
    explicit StoredHistory(int count)
        : folder(fs::temp_directory_path() / ("kelvane-report-bench-" + std::to_string(::getpid()))),
          store(TestHistoryStore::Services{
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
        file = store.save(oneHourReport())->file;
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
    for (auto _ : state) {
        const std::optional<ReportData> report = history.store.loadReport(history.file);
        ReportView view(*report, ReportView::Services{.modelLookup = noCatalogue,
                                                      .systemPrefersDark = [] { return false; }});
        view.resize(1100, 700);
        const QPixmap drawn = view.grab();  // lays out and draws everything once
        benchmark::DoNotOptimize(drawn.cacheKey());
    }
}
BENCHMARK(BM_OpenStoredOneHourReport)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ExportOneHourPDF(benchmark::State& state)
{
    application();
    const ReportData report = oneHourReport();
    const fs::path target = fs::temp_directory_path() / ("kelvane-report-bench-" + std::to_string(::getpid()) + ".pdf");
    for (auto _ : state) {
        const ReportPDF::Page page = ReportPDF::draw(ReportChartType::temperatures, report, std::nullopt, true);
        benchmark::DoNotOptimize(ReportPDF::write(QString::fromStdString(target.string()), page));
    }
    fs::remove(target);
}
BENCHMARK(BM_ExportOneHourPDF)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ListTwoHundredStoredTests(benchmark::State& state)
{
    application();
    StoredHistory history(200);
    HistoryView view(HistoryView::Services{.store = history.store, .modelLookup = noCatalogue,
                                           .log = LogSink::discard()});
    for (auto _ : state) {
        QSignalSpy loaded(&view, &HistoryView::listLoaded);
        view.reload();
        if (loaded.count() == 0) {
            loaded.wait(60'000);
        }
        benchmark::DoNotOptimize(view.tests().size());
    }
}
BENCHMARK(BM_ListTwoHundredStoredTests)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
