// The parser on a real capture, and the codec on a reply of a real sample's
// size: the daemon answers about once a second, so these show headroom rather
// than a budget.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Telemox/PowermetricsParser.h"
#include "Telemox/SensorDaemonWireCodec.h"

using telemox::PowermetricsParser;
using telemox::SensorDaemonFrameBuffer;
using telemox::SensorDaemonWireCodec;

namespace {

std::string capture(const char* name)
{
    std::ifstream file(std::string(KELVANE_TEST_SOURCE_DIR) + "/tests/fixtures/powermetrics/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void parseCapture(benchmark::State& state, const char* name)
{
    const std::string data = capture(name);
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(PowermetricsParser().parse(data));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK_CAPTURE(parseCapture, m1OneSample, "m1-macbookpro17-1.plist");
BENCHMARK_CAPTURE(parseCapture, m4ProFiveSamples, "m4-pro-mac16-8-gpu-5-samples.plist");

void replyRoundTrip(benchmark::State& state)
{
    const std::string sample = capture("m1-macbookpro17-1.plist");
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(sample.data()), sample.size());
    for ([[maybe_unused]] auto _ : state) {
        const auto frame = SensorDaemonWireCodec::encodeReply(1, bytes, std::nullopt);
        SensorDaemonFrameBuffer buffer;
        buffer.append(*frame);
        const auto next = buffer.next();
        benchmark::DoNotOptimize(SensorDaemonWireCodec::decodeReply((*next)->bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample.size()));
}
BENCHMARK(replyRoundTrip);

}  // namespace
