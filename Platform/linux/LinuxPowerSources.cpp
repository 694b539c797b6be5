/*
 * Finds the machine's battery among the power supplies below root_ and reports it twice over:
 * battery() gives a typed reading, and sourceDescriptions() turns that reading into a
 * property-list dictionary. Each call lists and reads the files again, so successive readings are
 * independent. Voltage, current and the raw status text stay in the reading and do not reach the
 * dictionary.
 */
#include "linux/LinuxPowerSources.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "linux/TextFile.h"

namespace platform {
namespace {

struct Supply {
    std::string name;
    std::filesystem::path folder;
    std::string type;
};

std::vector<Supply> listSupplies(const std::filesystem::path& classFolder)
{
    std::vector<Supply> supplies;
    std::error_code error;
    // The error_code forms do not throw: a missing folder gives an empty list, and an error midway
    // ends the loop with the supplies found so far.
    for (std::filesystem::directory_iterator it(classFolder, error), end; !error && it != end; it.increment(error)) {
        Supply supply;
        supply.name = it->path().filename().string();
        supply.folder = it->path();
        supply.type = textfile::readLine(supply.folder / "type").value_or("");
        supplies.push_back(std::move(supply));
    }
    // Directory order is unspecified, so sorting makes the choice of battery repeatable. The
    // comparison is textual: BAT10 comes before BAT2.
    std::sort(supplies.begin(), supplies.end(), [](const Supply& a, const Supply& b) { return a.name < b.name; });
    return supplies;
}

bool isSystemBattery(const Supply& supply)
{
    if (supply.type != "Battery") {
        return false;
    }
    // Absent "scope" and "present" files both count in the battery's favour.
    if (textfile::readLine(supply.folder / "scope").value_or("") == "Device") {
        return false;
    }
    // A battery slot without a battery in it.
    return textfile::readUnsigned(supply.folder / "present").value_or(1) != 0;
}

std::optional<double> ratioPercent(const std::filesystem::path& folder, const char* now, const char* full)
{
    const auto current = textfile::readUnsigned(folder / now);
    const auto maximum = textfile::readUnsigned(folder / full);
    if (!current || !maximum || *maximum == 0) {
        return std::nullopt;
    }
    // Both files share a unit, so it cancels out: 30000000 of 50000000 gives 60. The clamp covers
    // a gauge that reads above its full value.
    return std::clamp(100.0 * static_cast<double>(*current) / static_cast<double>(*maximum), 0.0, 100.0);
}

}  // namespace

LinuxPowerSources::LinuxPowerSources(std::filesystem::path root)
    : root_(std::move(root))
{}

std::optional<BatteryReading> LinuxPowerSources::battery() const
{
    const auto supplies = listSupplies(root_ / "sys/class/power_supply");
    const auto found = std::find_if(supplies.begin(), supplies.end(), isSystemBattery);
    if (found == supplies.end()) {
        return std::nullopt;
    }
    const auto& folder = found->folder;

    BatteryReading reading;
    reading.supplyName = found->name;
    // The kernel's own percentage comes first, then the energy ratio, then the charge ratio;
    // percent stays empty if none can be read.
    if (auto capacity = textfile::readUnsigned(folder / "capacity")) {
        reading.percent = std::min(static_cast<double>(*capacity), 100.0);
    } else if (auto energy = ratioPercent(folder, "energy_now", "energy_full")) {
        reading.percent = energy;
    } else {
        reading.percent = ratioPercent(folder, "charge_now", "charge_full");
    }

    reading.status = textfile::readLine(folder / "status").value_or("Unknown");
    bool externalOnline = false;
    for (const auto& supply : supplies) {
        if (supply.type != "Battery" && textfile::readUnsigned(supply.folder / "online").value_or(0) == 1) {
            externalOnline = true;
        }
    }
    // The status counts as well, so external power is recognised even when no other supply says it
    // is online. A missing status reads "Unknown" and proves nothing.
    reading.onExternalPower =
        externalOnline || reading.status == "Charging" || reading.status == "Full" || reading.status == "Not charging";
    reading.charging = reading.status == "Charging";
    reading.charged = reading.status == "Full";

    const auto voltage = textfile::readSigned(folder / "voltage_now");  // µV
    if (voltage && *voltage > 0) {
        // Integer division drops the remainder: 12345678 µV gives 12345 mV.
        reading.voltageMillivolts = *voltage / 1000;
    }
    std::optional<double> microamps;
    if (auto current = textfile::readSigned(folder / "current_now")) {
        // The sign in the file is dropped here; the direction is set below from onExternalPower.
        microamps = std::fabs(static_cast<double>(*current));
    } else if (auto power = textfile::readSigned(folder / "power_now"); power && voltage && *voltage > 0) {
        // µW divided by µV gives amperes, hence the factor 1e6: 15000000 / 12000000 is 1.25 A, or
        // 1250000 µA. On battery that ends as -1250 mA. The voltage test also prevents division by
        // zero.
        microamps = std::fabs(static_cast<double>(*power)) / static_cast<double>(*voltage) * 1e6;
    }
    if (microamps) {
        const auto milliamps = static_cast<std::int64_t>(std::llround(*microamps / 1000.0));
        reading.amperageMilliamps = reading.onExternalPower ? milliamps : -milliamps;
    }
    return reading;
}

std::vector<base::plist::Node> LinuxPowerSources::sourceDescriptions()
{
    std::vector<base::plist::Node> result;
    const auto reading = battery();
    if (!reading) {
        return result;
    }
    base::plist::Node description(plist_new_dict());
    // Borrowed from description, which keeps ownership; each value set in the dictionary then
    // belongs to it and must not be freed separately.
    plist_t dict = description.get();
    plist_dict_set_item(dict, "Type", plist_new_string("InternalBattery"));
    plist_dict_set_item(dict, "Name", plist_new_string("InternalBattery-0"));
    plist_dict_set_item(dict, "Transport Type", plist_new_string("Internal"));
    plist_dict_set_item(dict, "Is Present", plist_new_bool(1));
    // Both capacity keys are left out together when the percentage is unknown, so a reader never
    // sees a maximum without a current value. Rounding is to nearest: 59.6 becomes 60.
    if (reading->percent) {
        plist_dict_set_item(dict, "Current Capacity",
                            plist_new_uint(static_cast<std::uint64_t>(std::llround(*reading->percent))));
        plist_dict_set_item(dict, "Max Capacity", plist_new_uint(100));
    }
    plist_dict_set_item(dict, "Is Charging", plist_new_bool(reading->charging ? 1 : 0));
    plist_dict_set_item(dict, "Is Charged", plist_new_bool(reading->charged ? 1 : 0));
    plist_dict_set_item(dict, "Power Source State",
                        plist_new_string(reading->onExternalPower ? "AC Power" : "Battery Power"));
    result.push_back(std::move(description));
    return result;
}

}  // namespace platform
