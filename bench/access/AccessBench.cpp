// Speed of one sensor-worker tick with the daemon provider (goal < 5 ms): the
// SMC group temperatures and the Neural Engine unit states of the virtual
// SoC's registry, and a real powermetrics capture from the provider, decoded
// into the snapshot's readings and raw sample.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

#include "Platform/Bundle.h"
#include "Platform/LinuxPlatform.h"
#include "SensorWorker.h"

namespace {

std::vector<std::uint8_t> capture(const char* name)
{
    std::ifstream file(std::string(KELVANE_TEST_SOURCE_DIR "/tests/fixtures/powermetrics/") + name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void BM_WorkerTickWithDaemonSample(benchmark::State& state)
{
    auto descriptor = platform::VirtualSocDescriptor::builtIn();
    if (!descriptor.descriptor) {
        state.SkipWithError("no virtual SoC descriptor");
        return;
    }
    platform::LinuxPlatformOptions options;
    options.boardPath = std::filesystem::path();
    platform::LinuxPlatform machine(std::move(*descriptor.descriptor), options);
    const platform::Bundle bundle(KELVANE_TEST_BUNDLE_DIR);
    SensorWorker worker(nullptr, machine.ioRegistry(), machine.sysctl(), bundle);
    const auto sample = capture("m1-macbookpro17-1.plist");
    worker.setDaemonRawPlistProvider([&sample] { return std::optional(sample); });
    worker.runTick();
    if (worker.snapshot().source != QStringLiteral("daemon") || !worker.smcReader()) {
        state.SkipWithError("the tick did not read the SMC and the daemon sample");
        return;
    }
    for (auto _ : state) {
        worker.runTick();
    }
    state.counters["clusters"] = static_cast<double>(worker.snapshot().clusters.size());
}
BENCHMARK(BM_WorkerTickWithDaemonSample)->Unit(benchmark::kMicrosecond);

void BM_DecodeDaemonSample(benchmark::State& state)
{
    const auto sample = capture("m1-macbookpro17-1.plist");
    const std::string_view bytes(reinterpret_cast<const char*>(sample.data()), sample.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(SensorWorker::parseClusters(SensorWorker::parseLastPlist(bytes)));
    }
}
BENCHMARK(BM_DecodeDaemonSample)->Unit(benchmark::kMicrosecond);

}  // namespace
