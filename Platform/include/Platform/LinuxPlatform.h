#pragma once

// The machine as the product sees it on Linux: builds every platform facility
// once, over the host and the virtual SoC, and hands them out as one
// PlatformServices. The application makes one at start-up and keeps it for
// the life of the process; nothing is global.
//
//   const auto bundle = platform::Bundle::main();
//   auto descriptor = bundle ? platform::VirtualSocDescriptor::fromBundle(*bundle)
//                            : platform::VirtualSocDescriptor::builtIn();
//   platform::LinuxPlatform machine(std::move(*descriptor.descriptor));
//   AppModel model(machine.services());
//
// Facilities: LinuxHostStatistics (/proc), LinuxPowerSources
// (/sys/class/power_supply), LinuxProcessInfo (thermal state from the model),
// LinuxSysctl (identity from the descriptor, swap and pressure from /proc),
// VirtualIoRegistry (SMC, GPU, Neural Engine, battery) and the VirtualSoc
// itself as the EngineActivity the load engines report to. The model
// publishes its state on the user's activity board for the powermetrics tool.

#include <filesystem>
#include <memory>
#include <optional>

#include "Platform/MachineClock.h"
#include "Platform/PlatformServices.h"
#include "Platform/VirtualSocDescriptor.h"

namespace platform {

// The facilities it builds; their headers are the platform's own.
class ActivityBoardPublisher;
class LinuxCpuFrequency;
class LinuxHostStatistics;
class LinuxPowerSources;
class LinuxProcessInfo;
class LinuxSysctl;
class VirtualIoRegistry;
class VirtualSoc;

struct LinuxPlatformOptions {
    // Where proc/, sys/ and etc/ are read; the machine itself is "/".
    std::filesystem::path root = "/";
    // The activity board file: nothing for the user's own board
    // (ActivityBoard::pathForUser), an empty path for no board.
    std::optional<std::filesystem::path> boardPath;
    // The model's clock; null for CLOCK_BOOTTIME. Must outlive the platform.
    const MachineClock* clock = nullptr;
};

class LinuxPlatform {
public:
    explicit LinuxPlatform(VirtualSocDescriptor descriptor, LinuxPlatformOptions options = {});
    ~LinuxPlatform();

    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;

    // Pointers into this object: valid for as long as it lives.
    PlatformServices services();

    IoRegistry& ioRegistry();
    HostStatistics& hostStatistics();
    PowerSources& powerSources();
    ProcessInfo& processInfo();
    Sysctl& sysctl();
    // The modelled machine and its registry themselves, for the platform's
    // own programs and tests (their headers are not public).
    VirtualSoc& soc() { return *soc_; }
    VirtualIoRegistry& virtualIoRegistry() { return *ioRegistry_; }
    // The board written, or nothing.
    std::optional<std::filesystem::path> boardPath() const;

private:
    BootTimeClock bootTime_;
    std::unique_ptr<LinuxHostStatistics> hostStatistics_;
    std::unique_ptr<LinuxPowerSources> powerSources_;
    std::unique_ptr<LinuxCpuFrequency> cpuFrequency_;
    std::unique_ptr<ActivityBoardPublisher> board_;
    std::unique_ptr<VirtualSoc> soc_;
    std::unique_ptr<LinuxSysctl> sysctl_;
    std::unique_ptr<LinuxProcessInfo> processInfo_;
    std::unique_ptr<VirtualIoRegistry> ioRegistry_;
};

}  // namespace platform
