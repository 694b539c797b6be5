#pragma once

// The I/O registry of the virtual SoC.
//
// Services (class names matched, like the kernel's, against the whole class
// chain of a service):
//   "AppleSMCKeysEndpoint" (AppleSMC)      the SMC: user client type 0, struct
//                                          method 2, see SmcEndpoint.h
//   "AGXAcceleratorVirtual" (AGXAccelerator, IOAccelerator)
//        "model", "gpu-core-count", "PerformanceStatistics" {"Device
//        Utilization %", "Renderer Utilization %", "Tiler Utilization %"},
//        "GPUConfigurationVariable" {"num_gps", "num_cores"}
//   "ane0", "ane1", ... (H11ANEIn), one per Neural Engine unit
//        "DeviceProperties" {"ANEDevicePropertyNumANECores",
//        "ANEDevicePropertyANEHWBoardSubType"}, "IOPowerManagement"
//        {"DevicePowerState", "CurrentPowerState", "MaxPowerState"}: powered
//        (2) while the Neural Engine is busy, else 0
//   "AppleSmartBattery" (AppleSmartBattery), only when the host has a battery
//        "InstantAmperage", "Amperage" (mA, negative while discharging),
//        "Voltage" (mV), "CurrentCapacity", "MaxCapacity", "IsCharging",
//        "ExternalConnected", "FullyCharged", live from the host
//
// SMC keys: "#KEY"; one "flt " temperature per efficiency core and per
// performance core (the first keys of the descriptor's lists), one per GPU
// cluster (two at least), the package average and maximum; "flt " powers
// "PSTR" (system total), "PCPC" (CPU), "PG0R" (GPU), "PDTR" (DC in: the
// system's power while on external power, else 0) and, with a battery,
// "PPBR" (the system's power while on battery, else 0). Besides, sentinels a
// real controller also shows and a reader must drop: "Tp1g" reads exactly
// 40.0, "Tp1h" 4.6 (a power-gated core), "TH0x" is of an unknown 4-byte type
// holding 250.0, "PHPS" is a "P" key of type "sp78", "PMVR" a "flt " "P" key
// holding infinity.
//
// Object and connection numbers are handed out fresh on every lookup and
// open; thread-safe.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/IoRegistry.h"
#include "linux/LinuxPowerSources.h"
#include "linux/SmcEndpoint.h"
#include "virtualsoc/VirtualSoc.h"

namespace platform {

class VirtualIoRegistry final : public IoRegistry {
public:
    // `powerSources` may be null: no battery. Both must outlive the registry.
    VirtualIoRegistry(VirtualSoc& soc, const LinuxPowerSources* powerSources);

    IoObject matchingService(std::string_view className) override;
    std::vector<IoObject> matchingServices(std::string_view className) override;
    base::plist::Node property(IoObject service, std::string_view key) override;
    std::optional<std::string> name(IoObject service) override;
    void release(IoObject object) override;
    IoReturn open(IoObject service, std::uint32_t type, IoConnect* connection) override;
    IoReturn callStructMethod(IoConnect connection, std::uint32_t selector, const void* input, std::size_t inputSize,
                              void* output, std::size_t* outputSize) override;
    IoReturn close(IoConnect connection) override;

    const SmcEndpoint& smc() const { return *smc_; }
    // Objects and connections handed out and not yet released or closed.
    std::size_t liveObjects() const;
    std::size_t openConnections() const;

private:
    enum class Kind { smc, gpu, neuralEngine, battery };
    struct Entry {
        std::vector<std::string> classes;
        std::string name;
        Kind kind;
        std::size_t unit = 0;
    };

    std::optional<std::size_t> entryOf(IoObject object) const;
    std::vector<SmcKey> smcKeys(bool withBattery);
    bool onExternalPower() const;
    // The properties of each kind of entry; an empty node for a key it lacks.
    base::plist::Node gpuProperty(std::string_view key);
    base::plist::Node neuralEngineProperty(std::size_t unitIndex, std::string_view key);
    base::plist::Node batteryProperty(std::string_view key) const;

    VirtualSoc& soc_;
    const LinuxPowerSources* powerSources_;
    std::vector<Entry> entries_;
    std::unique_ptr<SmcEndpoint> smc_;

    mutable std::mutex mutex_;  // guards what follows
    std::map<IoObject, std::size_t> objects_;
    std::map<IoConnect, std::size_t> connections_;
    std::uint32_t nextHandle_ = 0x1000;
};

}  // namespace platform
