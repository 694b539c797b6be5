// powermetrics: the stand-in for the system's power and thermal sampler.
//
// Meant to run as root (the daemon's child, or the administrator loop of the
// fallback collector), for every user at once. It reads only what the kernel
// writes (/proc, /sys) and takes no input but its options: no environment, no
// file named by anyone, nothing another user can write. Each sample is one XML
// property list followed by a NUL byte, written at once.
//
// Per sample: CPU idle ratios come from the host's own tick counters over the
// interval; the GPU and Neural Engine busy fractions from the processor time
// the kernel accounts to the installed application's engine threads (see
// EngineAccounting.h); frequencies, powers, GPU figures and the thermal
// pressure from the tool's own model of the host (the virtual SoC with its
// built-in descriptor), driven by those.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "EngineAccounting.h"
#include "Base/Io.h"
#include "virtualsoc/ActivityBoard.h"
#include "linux/LinuxCpuFrequency.h"
#include "linux/LinuxHostStatistics.h"
#include "Platform/MachineClock.h"
#include "virtualsoc/VirtualSoc.h"
#include "PowermetricsOptions.h"
#include "PowermetricsSample.h"

namespace {

std::chrono::nanoseconds monotonicNow()
{
    timespec time{};
    ::clock_gettime(CLOCK_MONOTONIC, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

void sleepUntil(std::chrono::nanoseconds deadline)
{
    timespec target{};
    target.tv_sec = static_cast<time_t>(deadline.count() / 1'000'000'000);
    target.tv_nsec = static_cast<long>(deadline.count() % 1'000'000'000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr) == EINTR) {
    }
}

bool writeAll(const std::string& bytes)
{
    return base::writeAll(STDOUT_FILENO, bytes);
}

std::map<int, double> idleRatios(const std::optional<std::vector<platform::NumberedProcessorTicks>>& before,
                                 const std::optional<std::vector<platform::NumberedProcessorTicks>>& after)
{
    std::map<int, double> ratios;
    if (!after) {
        return ratios;
    }
    std::map<int, platform::ProcessorTicks> previous;
    if (before) {
        for (const auto& entry : *before) {
            previous[entry.cpu] = entry.ticks;
        }
    }
    for (const auto& entry : *after) {
        const auto found = previous.find(entry.cpu);
        if (found == previous.end()) {
            ratios[entry.cpu] = 1.0;
            continue;
        }
        const auto& a = found->second;
        const auto& b = entry.ticks;
        const std::uint32_t idle = b.idle - a.idle;
        const std::uint32_t busy = (b.user - a.user) + (b.system - a.system) + (b.nice - a.nice);
        const double total = static_cast<double>(idle) + static_cast<double>(busy);
        ratios[entry.cpu] =
            total > 0 && busy < 0x80000000U && idle < 0x80000000U ? static_cast<double>(idle) / total : 1.0;
    }
    return ratios;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto options = powermetrics::parseOptions(arguments);
    if (!options) {
        std::fputs(powermetrics::kUsage, stderr);
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);

    auto descriptor = platform::VirtualSocDescriptor::builtIn();
    if (!descriptor.descriptor) {
        std::fprintf(stderr, "powermetrics: built-in machine description: %s\n", descriptor.error.c_str());
        return 1;
    }
    const std::string hardwareModel = descriptor.descriptor->identity.model;

    platform::LinuxHostStatistics host("/");
    platform::LinuxCpuFrequency frequency("/");
    platform::BootTimeClock bootTime;

    platform::VirtualSoc::Inputs inputs;
    inputs.hostStatistics = &host;
    inputs.clock = &bootTime;
    if (const auto ticks = host.numberedProcessorTicks()) {
        for (const auto& entry : *ticks) {
            inputs.hostCpus.push_back(entry.cpu);
        }
    }
    if (frequency.available()) {
        inputs.cpuFrequencyMHz = [&frequency](int cpu) { return frequency.currentMHz(cpu); };
    }
    platform::VirtualSoc model(std::move(*descriptor.descriptor), std::move(inputs));

    powermetrics::EngineAccounting engines(KELVANE_APPLICATION_EXECUTABLE);
    const std::chrono::nanoseconds interval = std::chrono::milliseconds(options->intervalMs);
    engines.sample(std::chrono::nanoseconds(0));
    auto before = host.numberedProcessorTicks();
    auto start = monotonicNow();
    auto deadline = start + interval;
    for (std::uint64_t sample = 0; options->count == 0 || sample < options->count; ++sample) {
        sleepUntil(deadline);
        const auto after = host.numberedProcessorTicks();
        const auto end = monotonicNow();

        const auto busy = engines.sample(end - start);
        model.setGpuBusyFraction(busy.gpu);
        model.setNeuralEngineBusyFraction(busy.neuralEngine);
        const auto activity = platform::ActivityRecord::from(model.update(), model.topology(), 0);

        powermetrics::SampleInputs sampleInputs;
        sampleInputs.options = &*options;
        sampleInputs.hardwareModel = hardwareModel;
        sampleInputs.elapsed = end - start;
        sampleInputs.wallTime = std::chrono::system_clock::now();
        sampleInputs.activity = &activity;
        sampleInputs.idleRatios = idleRatios(before, after);
        sampleInputs.descriptor = &model.descriptor();
        const auto plist = powermetrics::buildSample(sampleInputs);
        auto xml = base::plist::toXml(plist.get());
        if (!xml) {
            std::fputs("powermetrics: cannot write a sample\n", stderr);
            return 1;
        }
        xml->push_back('\0');
        if (!writeAll(*xml)) {
            return 1;
        }

        before = after;
        start = end;
        deadline += interval;
        if (deadline < end) {
            deadline = end + interval;  // fell behind: keep the interval, do not catch up
        }
    }
    return 0;
}
