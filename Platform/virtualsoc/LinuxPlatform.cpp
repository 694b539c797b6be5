/*
 * Builds a virtual SoC on top of readers of the Linux host and hands the result out as platform
 * services. The constructor works in dependency order: host readers, then the optional activity
 * board, then the SoC model fed by both, and last the sysctl, process info and I/O registry
 * objects, which take their values from the model. Later objects keep raw pointers or references
 * to earlier ones, so moving a step up would hand out a null pointer. The accessors return
 * non-owning views that are good only while the platform lives.
 */
#include "Platform/LinuxPlatform.h"

#include "linux/LinuxCpuFrequency.h"
#include "linux/LinuxHostStatistics.h"
#include "linux/LinuxPowerSources.h"
#include "linux/LinuxProcessInfo.h"
#include "linux/LinuxSysctl.h"
#include "virtualsoc/ActivityBoard.h"
#include "virtualsoc/VirtualIoRegistry.h"
#include "virtualsoc/VirtualSoc.h"

#include <unistd.h>

namespace platform {

LinuxPlatform::LinuxPlatform(VirtualSocDescriptor descriptor, LinuxPlatformOptions options)
{
    hostStatistics_ = std::make_unique<LinuxHostStatistics>(options.root);
    powerSources_ = std::make_unique<LinuxPowerSources>(options.root);
    cpuFrequency_ = std::make_unique<LinuxCpuFrequency>(options.root);

    const auto uid = static_cast<std::uint32_t>(::getuid());
    const auto boardPath = options.boardPath ? *options.boardPath : ActivityBoard::pathForUser(uid);
    // An empty path turns the board off: board_ stays null, no publish callback is installed
    // below, and boardPath() answers nullopt.
    if (!boardPath.empty()) {
        board_ = std::make_unique<ActivityBoardPublisher>(boardPath, uid);
    }

    VirtualSoc::Inputs inputs;
    inputs.hostStatistics = hostStatistics_.get();
    inputs.clock = options.clock != nullptr ? options.clock : &bootTime_;
    // The host's own CPU numbers are kept, gaps included. If the host gives no ticks the list
    // stays empty, and VirtualSoc numbers the CPUs itself from 0.
    if (const auto ticks = hostStatistics_->numberedProcessorTicks()) {
        for (const auto& entry : *ticks) {
            inputs.hostCpus.push_back(entry.cpu);
        }
    }
    // Without this callback the model derives each cluster's clock from its load.
    if (cpuFrequency_->available()) {
        LinuxCpuFrequency* frequency = cpuFrequency_.get();
        inputs.cpuFrequencyMHz = [frequency](int cpu) { return frequency->currentMHz(cpu); };
    }
    if (board_) {
        // Runs only after construction, when soc_ is set.
        inputs.publish = [this](const SocState& state) { board_->publish(state, soc_->topology()); };
    }
    soc_ = std::make_unique<VirtualSoc>(std::move(descriptor), std::move(inputs));

    const auto& identity = soc_->descriptor().identity;
    sysctl_ = std::make_unique<LinuxSysctl>(options.root);
    sysctl_->setString("machdep.cpu.brand_string", identity.brandString);
    sysctl_->setString("hw.model", identity.model);
    sysctl_->setInt32("hw.optional.arm64", identity.arm64);
    // Counts virtual cores, which can exceed the host's CPUs: a host with one CPU still reports 2,
    // one core of each kind.
    sysctl_->setInt32("hw.ncpu", static_cast<std::int32_t>(soc_->topology().coreCpu.size()));
    sysctl_->setInt32("hw.perflevel0.logicalcpu", static_cast<std::int32_t>(soc_->topology().performanceCores));
    sysctl_->setInt32("hw.perflevel1.logicalcpu", static_cast<std::int32_t>(soc_->topology().efficiencyCores));

    VirtualSoc* soc = soc_.get();
    // Asking for the thermal state may advance the model, so the answer follows the current load
    // without a separate update.
    processInfo_ = std::make_unique<LinuxProcessInfo>(options.root, [soc] { return soc->thermalState(); });
    ioRegistry_ = std::make_unique<VirtualIoRegistry>(*soc_, powerSources_.get());
}

LinuxPlatform::~LinuxPlatform() = default;

PlatformServices LinuxPlatform::services()
{
    PlatformServices services;
    services.ioRegistry = ioRegistry_.get();
    services.powerSources = powerSources_.get();
    services.sysctl = sysctl_.get();
    services.hostStatistics = hostStatistics_.get();
    services.processInfo = processInfo_.get();
    services.engineActivity = soc_.get();
    return services;
}

std::optional<std::filesystem::path> LinuxPlatform::boardPath() const
{
    if (!board_) {
        return std::nullopt;
    }
    return board_->path();
}

IoRegistry& LinuxPlatform::ioRegistry()
{
    return *ioRegistry_;
}

HostStatistics& LinuxPlatform::hostStatistics()
{
    return *hostStatistics_;
}

PowerSources& LinuxPlatform::powerSources()
{
    return *powerSources_;
}

ProcessInfo& LinuxPlatform::processInfo()
{
    return *processInfo_;
}

Sysctl& LinuxPlatform::sysctl()
{
    return *sysctl_;
}

}  // namespace platform
