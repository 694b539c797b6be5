// The application model's own cost on the GUI thread, on the virtual SoC
// over this host with the real sensor worker (its daemon samples a real
// powermetrics capture):
//   - one monitor tick (goal: median below 1 ms);
//   - its CPU time while it monitors at 1 Hz for 60 s, on the real event
//     loop (goal: below 0.5 % of one core), from getrusage of the GUI thread;
//     the whole process (the worker's thread with it) is reported beside it.

#include <benchmark/benchmark.h>

#include "BenchMoment.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <fstream>
#include <iterator>

#include "session/AppModelParts.h"
#include "../../tests/session/AppModelTestAccess.h"
#include "Platform/AdminShell.h"
#include "Platform/Bundle.h"
#include "Platform/LinuxPlatform.h"
#include "Platform/QtScheduler.h"
#include "Platform/ServiceManagement.h"

namespace {

std::vector<std::uint8_t> capture()
{
    std::ifstream file(KELVANE_TEST_SOURCE_DIR "/tests/fixtures/powermetrics/m1-macbookpro17-1.plist",
                       std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "SessionBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

double seconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

double cpuSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The model with the application's parts over the virtual SoC.
class ModelBench {
public:
    ModelBench()
        : machine(std::move(*platform::VirtualSocDescriptor::fromBundle(bundle).descriptor), boardless())
        , serviceManager({.bundlePath = bundle.bundlePath()})
    {
        application();
        const auto sample = capture();
        model = std::make_unique<AppModel>(
            AppModel::Services{.platform = machine.services(),
                               .bundle = &bundle,
                               .scheduler = &scheduler,
                               .clock = &clock,
                               .historyStore = TestHistoryStore(TestHistoryStore::Services{
                                   .resultsDirectory = [] { return std::filesystem::path("/nonexistent"); },
                                   .log = LogSink::discard()}),
                               .log = LogSink::discard()},
            makeAppModelParts(AppModelPartsInputs{
                .log = LogSink::discard(),
                .platform = machine.services(),
                .bundle = &bundle,
                .serviceManager = &serviceManager,
                .adminShell = &adminShell,
                .daemonRawPlistProvider = [sample] { return std::optional(sample); },
            }));
        model->checkChipSupport();
    }

    static platform::LinuxPlatformOptions boardless()
    {
        platform::LinuxPlatformOptions options;
        options.boardPath = std::filesystem::path();
        return options;
    }

    const platform::Bundle bundle{KELVANE_TEST_BUNDLE_DIR};
    platform::LinuxPlatform machine;
    platform::LinuxServiceManager serviceManager;
    platform::PkexecAdminShell adminShell;
    platform::QtScheduler scheduler;
    platform::SystemClock clock;
    std::unique_ptr<AppModel> model;
};

void BM_MonitorTick(benchmark::State& state)
{
    ModelBench bench;
    auto& worker = *sensorWorkerBehind(AppModelTestAccess::sensorWorker(*bench.model));
    worker.runTick();
    if (!worker.snapshot().cpuPowerWatts) {
        state.SkipWithError("the worker holds no privileged sample");
        return;
    }
    for ([[maybe_unused]] auto _ : state) {
        AppModelTestAccess::runMonitorTick(*bench.model);
    }
    state.counters["clusters"] = double(bench.model->telemetry().samples().back().cpuClusters.size());
    state.counters["window"] = double(bench.model->telemetry().samples().size());
}
BENCHMARK(BM_MonitorTick)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_MonitoringCPUShareOver60Seconds(benchmark::State& state)
{
    for ([[maybe_unused]] auto _ : state) {
        ModelBench bench;
        bench.model->startMonitoring();
        const double threadBefore = cpuSeconds(RUSAGE_THREAD);
        const double processBefore = cpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        QEventLoop loop;
        // A moment still sees the second tick, the first that reads the
        // load since an earlier one.
        QTimer::singleShot(bench::length(std::chrono::seconds(60), std::chrono::milliseconds(2500)), &loop,
                           &QEventLoop::quit);
        loop.exec();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double thread = cpuSeconds(RUSAGE_THREAD) - threadBefore;
        const double process = cpuSeconds(RUSAGE_SELF) - processBefore;
        bench.model->stopAllTasks();
        state.counters["gui_thread_core_percent"] = 100.0 * thread / wall;
        state.counters["process_core_percent"] = 100.0 * process / wall;
        state.counters["ticks"] = double(bench.model->telemetry().samples().size());
    }
}
BENCHMARK(BM_MonitoringCPUShareOver60Seconds)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
