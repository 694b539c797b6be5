#pragma once

// Power sources read from /sys/class/power_supply.
//
// The machine's battery is the first supply (by folder name) of type
// "Battery" whose scope is not "Device" (a mouse's or a headset's battery is
// not the machine's). Without one the machine reports no power source at all,
// as a desktop does. With one there is one source, described as the system
// describes an internal battery:
//   "Type" "InternalBattery", "Name" "InternalBattery-0", "Transport Type"
//   "Internal", "Is Present" true, "Current Capacity" (percent, when the
//   battery says), "Max Capacity" 100, "Is Charging", "Is Charged",
//   "Power Source State" "AC Power" or "Battery Power".
// The machine is on AC power when a supply of another type (Mains, USB, ...)
// is online, or when the battery says "Charging", "Full" or "Not charging".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/PowerSources.h"

namespace platform {

// One reading of the machine's battery.
struct BatteryReading {
    std::string supplyName;         // the folder, e.g. "BAT0"
    std::optional<double> percent;  // 0 to 100
    std::string status;             // "Charging", "Discharging", ...
    bool onExternalPower = false;
    bool charging = false;
    bool charged = false;
    // Signed like the system's battery gauge: negative while discharging.
    std::optional<std::int64_t> amperageMilliamps;
    std::optional<std::int64_t> voltageMillivolts;
};

class LinuxPowerSources final : public PowerSources {
public:
    // `root` holds sys/; the machine itself is "/".
    explicit LinuxPowerSources(std::filesystem::path root = "/");

    std::vector<base::plist::Node> sourceDescriptions() override;

    // The machine's battery now, or nothing when it has none.
    std::optional<BatteryReading> battery() const;

private:
    std::filesystem::path root_;
};

}  // namespace platform
