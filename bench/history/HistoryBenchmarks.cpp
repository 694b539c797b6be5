// Speed of the history store with a full history: 200 stored one-hour tests
// of 3,600 samples each (one sample a second, as the product records),
// listed the way the history window lists them, one opened as a report, and
// the save of one such test.
//
// Goals, reported beside each figure as "goal ms":
// - listing the 200 tests: under 1 s from cold (no summary cache) and under
//   200 ms when nothing changed since the last listing;
// - opening one as a report: under 60 ms, and no slower than Qt's JSON
//   reader alone on the same file (BM_JsonParseOnlyOneHourTest);
// - one save: under 100 ms.

#include <benchmark/benchmark.h>

#include "BenchMoment.h"

#include <QDate>
#include <QJsonDocument>
#include <QTime>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "history/TestHistoryStore.h"

namespace fs = std::filesystem;

namespace {

constexpr int storedTests = 200;
constexpr int samplesPerTest = 3600;

// A one-hour recording on a machine with 4 efficiency and 8 performance
// cores, with the kind of numbers the monitor produces: frequencies and powers
// from whole MHz and mW, temperatures and loads as full doubles.
ReportData oneHourReport()
{
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto mhz = [&](double base, double spread) { return std::round(base + spread * unit(random)) / 1000.0; };
    const auto mw = [&](double base, double spread) { return std::round(base + spread * unit(random)) / 1000.0; };

    const QDateTime start(QDate(2025, 3, 14), QTime(9, 30, 0));
    std::vector<MetricSample> samples;
    samples.reserve(samplesPerTest);
    for (int i = 0; i < samplesPerTest; ++i) {
        const double elapsed = i + std::round(unit(random) * 20) / 1000.0;
        CPUClusterSample e{.name = QStringLiteral("E-Cluster"), .isEfficiency = true, .frequencyGHz = mhz(2400, 30)};
        for (int c = 0; c < 4; ++c) {
            e.cores.push_back(
                CPUCoreSample{.coreIndex = c, .frequencyGHz = mhz(2400, 30), .idleRatio = 0.01 * unit(random)});
        }
        CPUClusterSample p{.name = QStringLiteral("P-Cluster"), .isEfficiency = false, .frequencyGHz = mhz(3400, 100)};
        for (int c = 0; c < 8; ++c) {
            p.cores.push_back(
                CPUCoreSample{.coreIndex = 4 + c, .frequencyGHz = mhz(3400, 100), .idleRatio = 0.01 * unit(random)});
        }
        samples.push_back(MetricSample{
            .timestamp = start.addMSecs(static_cast<qint64>(elapsed * 1000)),
            .elapsedSeconds = elapsed,
            .cpuUsagePercent = 97 + 3 * unit(random),
            .memoryUsedGB = 18 + unit(random),
            .memoryFreeGB = 13 + unit(random),
            .pressureLevel = QStringLiteral("Normal"),
            .thermalState = i < 1200 ? QStringLiteral("Stable") : QStringLiteral("Reduced"),
            .batteryPercent = 100 - i / 100.0,
            .isCharging = false,
            .systemPowerWatts = mw(62000, 4000),
            .gpuUsagePercent = 95 + 5 * unit(random),
            .averageCPUFrequencyGHz = mhz(3100, 100),
            .cpuPowerWatts = mw(30000, 3000),
            .gpuPowerWatts = mw(20000, 2000),
            .nePowerWatts = mw(1500, 500),
            .cpuClusters = {e, p},
            .gpuFrequencyGHz = mhz(1398, 0),
            .temperatures = TemperatureReading{.eCoreAvg = 60 + 10 * unit(random),
                                               .pCoreAvg = 85 + 10 * unit(random),
                                               .gpuAvg = 70 + 10 * unit(random),
                                               .packageTemp = 90 + 5 * unit(random)},
        });
    }
    return ReportData{
        .samples = std::move(samples),
        .summary = SessionSummary{.startedAt = start,
                                  .endedAt = start.addSecs(3601),
                                  .durationSeconds = 3599.5,
                                  .displayDurationSeconds = 3600,
                                  .peakCPUUsagePercent = 100,
                                  .averageCPUUsagePercent = 98.5,
                                  .peakGPUUsagePercent = 100,
                                  .sampleCount = samplesPerTest},
        .profile = SystemProfile{.hostName = QStringLiteral("Studio"),
                                 .model = QStringLiteral("Mac14,12"),
                                 .chip = QStringLiteral("Apple M2 Pro"),
                                 .cpuCoreCount = 12,
                                 .totalMemoryGB = 32,
                                 .gpuName = QStringLiteral("Apple M2 Pro"),
                                 .gpuCoreCount = 19,
                                 .neCoreCount = 16,
                                 .operatingSystem = QStringLiteral("Version 15.1 (Build 24B83)")},
        .startedAt = start,
        .endedAt = start.addSecs(3601),
        .completed = true,
    };
}

// A temporary home for the benchmark's folders, removed at exit.
class Home {
public:
    Home()
    {
        std::string pattern = (fs::temp_directory_path() / "kelvane-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~Home()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The store as the application has it, with a clock a minute ahead: the
// stored tests were saved long before they are listed.
TestHistoryStore storeIn(const fs::path& results)
{
    return TestHistoryStore(TestHistoryStore::Services{
        .resultsDirectory = [results] { return results; },
        .runLogDirectory = [results] { return results.parent_path() / "logs"; },
        .now = [] { return std::chrono::system_clock::now() + std::chrono::minutes(1); },
        .log = [](const QString&) {},
    });
}

void reportGoal(benchmark::State& state, double goalMs)
{
    state.counters["goal ms"] = goalMs;
}

const ReportData& report()
{
    static const ReportData data = oneHourReport();
    return data;
}

// The 200 stored tests, written once: one test saved by the store, its bytes
// copied under 199 more names.
struct FullHistory {
    Home home;
    fs::path results = home.path() / "results";
    fs::path first;
    std::uintmax_t bytesPerFile = 0;

    FullHistory()
    {
        const auto saved = storeIn(results).save(report());
        if (!saved) {
            std::abort();
        }
        first = saved->file;
        bytesPerFile = fs::file_size(saved->file);
        for (int i = 1; i < storedTests; ++i) {
            fs::copy_file(saved->file, results / ("Kelvane_M2_Pro_60min_copy_" + std::to_string(i) + ".json"));
        }
    }
};

const FullHistory& fullHistory()
{
    static const FullHistory history;
    return history;
}

// Opening one stored test as a report beside Qt's JSON reader alone on the
// same bytes, first: they run in registration order, and after the listings
// the process holds the freed memory of eight reader threads, which some
// machines (a paravirtualised one with costly page faults) give back and
// fault in again at every large allocation of either side. The floor under
// a decode: Qt's JSON reader alone.
void BM_JsonParseOnlyOneHourTest(benchmark::State& state)
{
    const QByteArray bytes = *StoredTest::fromReport(report(), QStringLiteral("id")).encode();
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes));
    }
    state.counters["MiB"] = static_cast<double>(bytes.size()) / (1 << 20);
}
BENCHMARK(BM_JsonParseOnlyOneHourTest)->Unit(benchmark::kMillisecond);

void BM_LoadReportOneHourTest(benchmark::State& state)
{
    const FullHistory& history = fullHistory();
    const TestHistoryStore store = storeIn(history.results);
    const fs::path& file = history.first;
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(store.loadReport(file));
    }
    reportGoal(state, 60);
}
BENCHMARK(BM_LoadReportOneHourTest)->Unit(benchmark::kMillisecond);

// Lists the 200 tests; `cold` removes the folder's summary cache before each
// listing, so that every file is read.
void listFullHistory(benchmark::State& state, bool cold, double goalMs)
{
    const FullHistory& history = fullHistory();
    const TestHistoryStore store = storeIn(history.results);
    if (!cold && store.loadSummaries().size() != storedTests) {
        state.SkipWithError("not every stored test was listed");
        return;
    }
    for ([[maybe_unused]] auto _ : state) {
        if (cold) {
            state.PauseTiming();
            std::error_code ignored;
            fs::remove(history.results / ".summary-cache.json", ignored);
            state.ResumeTiming();
        }
        const auto rows = store.loadSummaries();
        if (rows.size() != storedTests) {
            state.SkipWithError("not every stored test was listed");
            break;
        }
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["files"] = storedTests;
    state.counters["MiB per file"] = static_cast<double>(history.bytesPerFile) / (1 << 20);
    reportGoal(state, goalMs);
}

void BM_LoadSummaries200OneHourTestsCold(benchmark::State& state)
{
    listFullHistory(state, true, 1000);
}
BENCHMARK(BM_LoadSummaries200OneHourTestsCold)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench::minTime(2))
    ->UseRealTime();

void BM_LoadSummaries200OneHourTestsUnchanged(benchmark::State& state)
{
    listFullHistory(state, false, 200);
}
BENCHMARK(BM_LoadSummaries200OneHourTestsUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveOneHourTest(benchmark::State& state)
{
    Home home;
    const TestHistoryStore store = storeIn(home.path() / "results");
    const ReportData& data = report();
    for ([[maybe_unused]] auto _ : state) {
        const auto saved = store.save(data);
        if (!saved) {
            state.SkipWithError("save failed");
            break;
        }
        state.PauseTiming();
        fs::remove(saved->file);
        state.ResumeTiming();
    }
    reportGoal(state, 100);
}
BENCHMARK(BM_SaveOneHourTest)->Unit(benchmark::kMillisecond);

// The parts of a save and of a listing, for reading the figures above.
void BM_EncodeOneHourTest(benchmark::State& state)
{
    const ReportData& data = report();
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(StoredTest::fromReport(data, QStringLiteral("id")).encode());
    }
}
BENCHMARK(BM_EncodeOneHourTest)->Unit(benchmark::kMillisecond);

void BM_DecodeOneHourTest(benchmark::State& state)
{
    const QByteArray bytes = *StoredTest::fromReport(report(), QStringLiteral("id")).encode();
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(StoredTest::decode(bytes));
    }
}
BENCHMARK(BM_DecodeOneHourTest)->Unit(benchmark::kMillisecond);

// The history list's reading of one file (no samples kept).
void BM_OverviewOneHourTest(benchmark::State& state)
{
    const QByteArray bytes = *StoredTest::fromReport(report(), QStringLiteral("id")).encode();
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(StoredTestOverview::decode(bytes));
    }
}
BENCHMARK(BM_OverviewOneHourTest)->Unit(benchmark::kMillisecond);

}  // namespace
