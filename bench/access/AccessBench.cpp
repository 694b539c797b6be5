// Speed of one sensor-worker tick with the daemon provider (goal < 5 ms): the
// SMC group temperatures and the Neural Engine unit states of the virtual
// SoC's registry, and a real powermetrics capture from the provider, decoded
// into the snapshot's readings and raw sample. The provider hands the bytes
// over in memory, or fetches them from a daemon on a real socket (as root).

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

#include "FakeSensorDaemon.h"
#include "Platform/Bundle.h"
#include "Platform/LinuxPlatform.h"
#include "Platform/XPCConnection.h"
#include "access/SensorDaemonClient.h"
#include "access/PowermetricsSampleDecoder.h"
#include "sampling/SensorWorker.h"
#include "TemporaryDirectory.h"

namespace {

std::vector<std::uint8_t> capture(const char* name)
{
    std::ifstream file(std::string(KELVANE_TEST_SOURCE_DIR "/tests/fixtures/powermetrics/") + name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A worker over the virtual SoC whose provider is given.
class TickBench {
public:
    TickBench()
    {
        auto descriptor = platform::VirtualSocDescriptor::builtIn();
        platform::LinuxPlatformOptions options;
        options.boardPath = std::filesystem::path();
        machine = std::make_unique<platform::LinuxPlatform>(std::move(*descriptor.descriptor), options);
        worker = std::make_unique<SensorWorker>(nullptr, machine->ioRegistry(), machine->sysctl(), bundle,
                                                LogSink::discard());
    }

    void run(benchmark::State& state, SensorWorker::DaemonRawPlistProvider provider)
    {
        worker->setDaemonRawPlistProvider(std::move(provider));
        worker->runTick();
        if (worker->snapshot().source != QStringLiteral("daemon") || !worker->smcReader()) {
            state.SkipWithError("the tick did not read the SMC and the daemon sample");
            return;
        }
        for ([[maybe_unused]] auto _ : state) {
            worker->runTick();
        }
        state.counters["clusters"] = static_cast<double>(worker->snapshot().clusters.size());
    }

private:
    const platform::Bundle bundle{KELVANE_TEST_BUNDLE_DIR};
    std::unique_ptr<platform::LinuxPlatform> machine;
    std::unique_ptr<SensorWorker> worker;
};

void BM_WorkerTickWithDaemonSample(benchmark::State& state)
{
    const auto sample = capture("m1-macbookpro17-1.plist");
    TickBench().run(state, [&sample] { return std::optional(sample); });
}
BENCHMARK(BM_WorkerTickWithDaemonSample)->Unit(benchmark::kMicrosecond);

void BM_WorkerTickThroughTheDaemonConnection(benchmark::State& state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("the client connects only to a daemon that runs as root");
        return;
    }
    TemporaryDirectory folder;
    platform::setMachServiceFolder(folder.path());
    const std::string service = "com.example.Kelvane.SensorDaemon";
    FakeSensorDaemon daemon(folder.path() / (service + ".sock"));
    daemon.setReply(capture("m1-macbookpro17-1.plist"));
    const auto client = SensorDaemonClient::make();
    client->connect(service);
    TickBench().run(state, [&client] { return client->fetchLatestPlistSync(); });
}
BENCHMARK(BM_WorkerTickThroughTheDaemonConnection)->Unit(benchmark::kMicrosecond);

void BM_DecodeDaemonSample(benchmark::State& state)
{
    const auto sample = capture("m1-macbookpro17-1.plist");
    const std::string_view bytes(reinterpret_cast<const char*>(sample.data()), sample.size());
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(parseClusters(parseLastPlist(bytes)));
    }
}
BENCHMARK(BM_DecodeDaemonSample)->Unit(benchmark::kMicrosecond);

}  // namespace
