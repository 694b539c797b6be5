#pragma once

// Facts about the running process and its machine.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

enum class ThermalState { nominal, fair, serious, critical };

class ProcessInfo {
public:
    virtual ~ProcessInfo() = default;

    // Processors this process may run on.
    virtual int activeProcessorCount() = 0;
    // Physical memory in bytes.
    virtual std::uint64_t physicalMemory() = 0;
    // The system's version as one line; it begins "Version ".
    virtual std::string operatingSystemVersionString() = 0;
    // The machine's name as shown to people, or nothing.
    virtual std::optional<std::string> localizedHostName() = 0;
    virtual ThermalState thermalState() = 0;
    virtual int processIdentifier() = 0;
    // Whether the privileged power sampler counts the GPU and Neural Engine
    // work of this process. Where it does not, its samples read that work as
    // idle however busy the engines keep the machine.
    virtual bool samplerCountsEngineWork() { return true; }
};

}  // namespace platform
