// The virtual SoC's hot paths: one SMC key read as a client makes it (key
// info, then bytes, through the registry's struct call), and one full model
// update (tick counters from the real /proc, powers, temperatures).

#include <cstring>

#include <benchmark/benchmark.h>

#include "Platform/LinuxPlatform.h"
#include "linux/SmcEndpoint.h"
#include "virtualsoc/VirtualSoc.h"

namespace {

// Time here moves only when a benchmark writes the field, so the model sees the same intervals on
// every run however long an iteration really takes.
class ManualClock final : public platform::MachineClock {
public:
    std::chrono::nanoseconds now() const override { return time; }
    // The two model-update loops add to this directly; the SMC benchmark leaves it at one hour
    // throughout.
    std::chrono::nanoseconds time = std::chrono::hours(1);
};

platform::VirtualSocDescriptor descriptor()
{
    return *platform::VirtualSocDescriptor::builtIn().descriptor;
}

// Sends one zero-filled record with just the key, data size and command set. The caller's buffer
// must hold kSmcRecordSize bytes, because that is the capacity passed on. The status is returned
// as is.
platform::IoReturn smcCall(platform::IoRegistry& registry, platform::IoConnect connection, std::uint8_t command,
                           std::uint32_t key, std::uint32_t size, std::uint8_t* out)
{
    std::uint8_t in[platform::kSmcRecordSize] = {};
    // The record is a plain byte array with fields at named offsets, so values are copied in and
    // out rather than reached through a cast pointer.
    std::memcpy(in + platform::smc_record::key, &key, 4);
    std::memcpy(in + platform::smc_record::dataSize, &size, 4);
    in[platform::smc_record::command] = command;
    std::size_t outSize = platform::kSmcRecordSize;
    return registry.callStructMethod(connection, platform::kSmcStructSelector, in, sizeof in, out, &outSize);
}

void SmcKeyReadThroughStructCall(benchmark::State& state)
{
    // Declared before the machine, which is given its address, so the clock is destroyed after it.
    ManualClock clock;
    platform::LinuxPlatform machine(descriptor(), {.boardPath = std::filesystem::path(), .clock = &clock});
    auto& registry = *machine.services().ioRegistry;
    const auto service = registry.matchingService("AppleSMC");
    platform::IoConnect connection = 0;
    registry.open(service, platform::kSmcUserClientType, &connection);
    registry.release(service);
    const std::uint32_t key = platform::smcCode("TCMb");
    std::uint8_t out[platform::kSmcRecordSize];
    for ([[maybe_unused]] auto _ : state) {
        // Key info is asked with size 0 because the size is what it answers; the second call then
        // passes that size with the read.
        smcCall(registry, connection, platform::kSmcCommandReadKeyInfo, key, 0, out);
        std::uint32_t size;
        std::memcpy(&size, out + platform::smc_record::dataSize, 4);
        smcCall(registry, connection, platform::kSmcCommandReadBytes, key, size, out);
        float value;
        std::memcpy(&value, out + platform::smc_record::bytes, 4);
        benchmark::DoNotOptimize(value);
    }
    registry.close(connection);
}
BENCHMARK(SmcKeyReadThroughStructCall);

void FullModelUpdate(benchmark::State& state)
{
    ManualClock clock;
    platform::LinuxPlatform machine(descriptor(), {.boardPath = std::filesystem::path(), .clock = &clock});
    auto& soc = machine.soc();
    soc.setGpuBusyFraction(0.8);
    soc.setNeuralEngineBusyFraction(0.5);
    for ([[maybe_unused]] auto _ : state) {
        // Stepping the clock first gives each update a full second of model time.
        clock.time += std::chrono::seconds(1);
        benchmark::DoNotOptimize(soc.update());
    }
    state.counters["cores"] = static_cast<double>(soc.topology().coreCpu.size());
}
BENCHMARK(FullModelUpdate);

// The same update with the board written, as the application runs it.
void FullModelUpdateWithBoard(benchmark::State& state)
{
    ManualClock clock;
    const auto board = std::filesystem::temp_directory_path() / "kelvane-bench-activity.board";
    // Unlike FullModelUpdate, this run passes a real board path and leaves the GPU and Neural
    // Engine loads unset.
    platform::LinuxPlatform machine(descriptor(), {.boardPath = board, .clock = &clock});
    auto& soc = machine.soc();
    for ([[maybe_unused]] auto _ : state) {
        clock.time += std::chrono::seconds(1);
        benchmark::DoNotOptimize(soc.update());
    }
}
BENCHMARK(FullModelUpdateWithBoard);

}  // namespace
