/*
 * Presents the virtual SoC as a registry of services that clients look up by class, query for
 * properties and, for the SMC, open and call. The constructor fixes the list of entries; lookups
 * give out numbered handles that map back to an index in that list, and property() uses the index
 * to pick the builder for that kind of service. SMC calls take another path: open() yields a
 * connection, and callStructMethod() passes the request to an endpoint whose keys read the SoC
 * model when asked. One mutex guards the handle maps and the counter, but is not held while values
 * are computed.
 */
#include "virtualsoc/VirtualIoRegistry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {
namespace {

plist_t integer(std::int64_t value)
{
    // The library keeps integers unsigned; negatives travel as their two's
    // complement and read back signed.
    return plist_new_uint(static_cast<std::uint64_t>(value));
}

// Clamps before rounding, so the result stays within 0 to 100: 0.126 becomes 13, and 1.2 becomes
// 100.
std::int64_t percent(double fraction)
{
    return static_cast<std::int64_t>(std::lround(std::clamp(fraction, 0.0, 1.0) * 100.0));
}

}  // namespace

// Whether there is a battery is decided once, here, for both the battery service and the "PPBR"
// key; one that shows up later adds neither. After this entries_ no longer changes, which is why
// other methods read it without the lock.
VirtualIoRegistry::VirtualIoRegistry(VirtualSoc& soc, const LinuxPowerSources* powerSources)
    : soc_(soc)
    , powerSources_(powerSources)
{
    entries_.push_back({{"AppleSMCKeysEndpoint", "AppleSMC", "IOService"}, "AppleSMCKeysEndpoint", Kind::smc});
    entries_.push_back({{"AGXAcceleratorVirtual", "AGXAccelerator", "IOAccelerator", "IOService"},
                        "AGXAcceleratorVirtual",
                        Kind::gpu});
    const auto& units = soc_.descriptor().neuralEngine.units;
    for (std::size_t u = 0; u < units.size(); ++u) {
        // All units share one class name, so the stored index u is what lets property() find the
        // right unit in the descriptor.
        entries_.push_back({{"H11ANEIn", "IOService"}, "ane" + std::to_string(u), Kind::neuralEngine, u});
    }
    const bool battery = powerSources_ != nullptr && powerSources_->battery().has_value();
    if (battery) {
        entries_.push_back({{"AppleSmartBattery", "IOPMPowerSource", "IOService"}, "AppleSmartBattery", Kind::battery});
    }
    smc_ = std::make_unique<SmcEndpoint>(smcKeys(battery));
}

// A missing power source or battery counts as external power, since such a host can only run from
// the mains.
bool VirtualIoRegistry::onExternalPower() const
{
    if (powerSources_ == nullptr) {
        return true;
    }
    const auto reading = powerSources_->battery();
    return !reading || reading->onExternalPower;
}

// Builds the key table once. The live keys hold closures over the model, this registry or both, so
// their values are worked out at each read and the endpoint must not outlive either.
std::vector<SmcKey> VirtualIoRegistry::smcKeys(bool withBattery)
{
    std::vector<SmcKey> keys;
    VirtualSoc* soc = &soc_;
    // Turns a function that picks one number out of the state into a key reader. withState() first
    // advances the model if it is due, then runs pick while the model is locked, so pick should
    // compute only from the state it is given.
    const auto reading = [soc](auto pick) {
        return [soc, pick]() {
            double value = 0;
            soc->withState([&](const SocState& state) { value = pick(*soc, state); });
            return static_cast<float>(value);
        };
    };
    const auto& smc = soc_.descriptor().smc;
    const auto& topology = soc_.topology();
    // The topology caps its sensor counts at the lengths of the descriptor's key lists, which
    // keeps the index k in range in this loop and the two after it.
    for (std::size_t k = 0; k < topology.efficiencySensors; ++k) {
        keys.push_back(SmcKey::floating(smc.efficiencyCoreKeys[k], reading([k](VirtualSoc& s, const SocState& state) {
                                            return s.efficiencyCoreSensor(state, k);
                                        })));
    }
    for (std::size_t k = 0; k < topology.performanceSensors; ++k) {
        keys.push_back(SmcKey::floating(smc.performanceCoreKeys[k], reading([k](VirtualSoc& s, const SocState& state) {
                                            return s.performanceCoreSensor(state, k);
                                        })));
    }
    for (std::size_t k = 0; k < topology.gpuSensors; ++k) {
        keys.push_back(SmcKey::floating(
            smc.gpuKeys[k], reading([k](VirtualSoc& s, const SocState& state) { return s.gpuSensor(state, k); })));
    }
    // The package figures pass through sensorReading() like the single sensors, so they too are
    // kept off exactly 40.0, which readers take for an idle sensor.
    keys.push_back(SmcKey::floating(smc.packageAverageKey, reading([](VirtualSoc&, const SocState& state) {
                                        return VirtualSoc::sensorReading(state.packageAverageC);
                                    })));
    keys.push_back(SmcKey::floating(smc.packageMaximumKey, reading([](VirtualSoc&, const SocState& state) {
                                        return VirtualSoc::sensorReading(state.packageMaximumC);
                                    })));

    keys.push_back(SmcKey::floating("PSTR", reading([](VirtualSoc&, const SocState& s) { return s.systemPowerW; })));
    keys.push_back(SmcKey::floating("PCPC", reading([](VirtualSoc&, const SocState& s) { return s.cpuPowerW; })));
    keys.push_back(SmcKey::floating("PG0R", reading([](VirtualSoc&, const SocState& s) { return s.gpuPowerW; })));
    // "PDTR" and "PPBR" divide the same system power by its source. At 12 W on battery, "PDTR"
    // reads 0 and "PPBR" reads 12; on external power it is the other way round. The source is
    // checked again at each read, so unplugging shows at once.
    const auto system = reading([](VirtualSoc&, const SocState& s) { return s.systemPowerW; });
    keys.push_back(SmcKey::floating("PDTR", [this, system]() { return onExternalPower() ? system() : 0.0F; }));
    if (withBattery) {
        keys.push_back(SmcKey::floating("PPBR", [this, system]() { return onExternalPower() ? 0.0F : system(); }));
    }

    // Sentinels of a real controller.
    keys.push_back(SmcKey::floating("Tp1g", [] { return 40.0F; }));
    keys.push_back(SmcKey::floating("Tp1h", [] { return 4.6F; }));
    keys.push_back(SmcKey::fixed("TH0x", "fp4c", {0x00, 0x00, 0x7A, 0x43}));  // 250.0, little-endian float
    keys.push_back(SmcKey::fixed("PHPS", "sp78", {0x2A, 0x80}));
    keys.push_back(SmcKey::floating("PMVR", [] { return std::numeric_limits<float>::infinity(); }));
    return keys;
}

// Returns the index by value, so the caller can go on after the lock is dropped: the entry stays
// in place even if another thread releases the handle meanwhile.
std::optional<std::size_t> VirtualIoRegistry::entryOf(IoObject object) const
{
    std::lock_guard lock(mutex_);
    const auto found = objects_.find(object);
    if (found == objects_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// The first entry with the name anywhere in its class chain wins, so "IOService" gives the SMC,
// which was added first. The result 0 means no match; real handles count up from 0x1000. Each hit
// is a new handle that needs its own release().
IoObject VirtualIoRegistry::matchingService(std::string_view className)
{
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto& classes = entries_[i].classes;
        if (std::find(classes.begin(), classes.end(), className) != classes.end()) {
            std::lock_guard lock(mutex_);
            const IoObject handle = nextHandle_++;
            objects_.emplace(handle, i);
            return handle;
        }
    }
    return 0;
}

std::vector<IoObject> VirtualIoRegistry::matchingServices(std::string_view className)
{
    std::vector<IoObject> result;
    // Held over the whole loop, so one call's handles are consecutive: two Neural Engine units
    // might get 0x1000 and 0x1001.
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto& classes = entries_[i].classes;
        if (std::find(classes.begin(), classes.end(), className) != classes.end()) {
            const IoObject handle = nextHandle_++;
            objects_.emplace(handle, i);
            result.push_back(handle);
        }
    }
    return result;
}

// An unknown or released handle gives an empty node, the same answer as a key the service lacks,
// so callers cannot tell the two apart.
base::plist::Node VirtualIoRegistry::property(IoObject service, std::string_view key)
{
    const auto index = entryOf(service);
    if (!index) {
        return {};
    }
    const Entry& entry = entries_[*index];
    switch (entry.kind) {
    // The SMC shows no properties; its values are reached through open() and callStructMethod().
    case Kind::smc: return {};
    case Kind::gpu: return gpuProperty(key);
    case Kind::neuralEngine: return neuralEngineProperty(entry.unit, key);
    case Kind::battery: return batteryProperty(key);
    }
    return {};
}

base::plist::Node VirtualIoRegistry::gpuProperty(std::string_view key)
{
    const auto& gpu = soc_.descriptor().gpu;
    if (key == "model") {
        return base::plist::Node(plist_new_string(gpu.model.c_str()));
    }
    if (key == "gpu-core-count") {
        return base::plist::Node(integer(gpu.coreCount));
    }
    if (key == "GPUConfigurationVariable") {
        base::plist::Node dict(plist_new_dict());
        // In libplist the dictionary takes ownership of an inserted item, so the values built here
        // are not freed separately.
        plist_dict_set_item(dict.get(), "num_gps", integer(gpu.clusterCount));
        plist_dict_set_item(dict.get(), "num_cores", integer(gpu.coreCount));
        return dict;
    }
    if (key == "PerformanceStatistics") {
        // Reads the fraction last set, without advancing the model, so it can be newer than the
        // GPU power in the state. With 0.5 busy and a renderer share of 0.9, the renderer shows
        // 45.
        const double busy = soc_.gpuBusyFraction();
        base::plist::Node dict(plist_new_dict());
        plist_dict_set_item(dict.get(), "Device Utilization %", integer(percent(busy)));
        plist_dict_set_item(dict.get(), "Renderer Utilization %", integer(percent(busy * gpu.rendererShare)));
        plist_dict_set_item(dict.get(), "Tiler Utilization %", integer(percent(busy * gpu.tilerShare)));
        return dict;
    }
    return {};
}

base::plist::Node VirtualIoRegistry::neuralEngineProperty(std::size_t unitIndex, std::string_view key)
{
    // In range without a check, because unitIndex was recorded by the constructor while looping
    // over this same list.
    const auto& unit = soc_.descriptor().neuralEngine.units[unitIndex];
    if (key == "DeviceProperties") {
        base::plist::Node dict(plist_new_dict());
        plist_dict_set_item(dict.get(), "ANEDevicePropertyNumANECores", integer(unit.cores));
        plist_dict_set_item(dict.get(), "ANEDevicePropertyANEHWBoardSubType", integer(unit.boardSubType));
        return dict;
    }
    if (key == "IOPowerManagement") {
        const std::int64_t state = soc_.neuralEngineBusyFraction() > 0 ? 2 : 0;
        base::plist::Node dict(plist_new_dict());
        plist_dict_set_item(dict.get(), "DevicePowerState", integer(state));
        plist_dict_set_item(dict.get(), "CurrentPowerState", integer(state));
        plist_dict_set_item(dict.get(), "MaxPowerState", integer(2));
        return dict;
    }
    return {};
}

// Takes a new reading for each key, so two keys asked for in turn may come from different moments.
// A measurement the host does not supply falls through to the empty node and is not reported as 0.
base::plist::Node VirtualIoRegistry::batteryProperty(std::string_view key) const
{
    const auto reading = powerSources_ != nullptr ? powerSources_->battery() : std::nullopt;
    if (!reading) {
        return {};
    }
    if ((key == "InstantAmperage" || key == "Amperage") && reading->amperageMilliamps) {
        return base::plist::Node(integer(*reading->amperageMilliamps));
    }
    if (key == "Voltage" && reading->voltageMillivolts) {
        return base::plist::Node(integer(*reading->voltageMillivolts));
    }
    if (key == "CurrentCapacity" && reading->percent) {
        // The capacity is a rounded percentage, 79.6 giving 80, which is why "MaxCapacity" is the
        // constant 100 and appears only when a percentage is known.
        return base::plist::Node(integer(std::llround(*reading->percent)));
    }
    if (key == "MaxCapacity" && reading->percent) {
        return base::plist::Node(integer(100));
    }
    if (key == "IsCharging") {
        return base::plist::Node(plist_new_bool(reading->charging ? 1 : 0));
    }
    if (key == "ExternalConnected") {
        return base::plist::Node(plist_new_bool(reading->onExternalPower ? 1 : 0));
    }
    if (key == "FullyCharged") {
        return base::plist::Node(plist_new_bool(reading->charged ? 1 : 0));
    }
    return {};
}

std::optional<std::string> VirtualIoRegistry::name(IoObject service)
{
    const auto index = entryOf(service);
    if (!index) {
        return std::nullopt;
    }
    return entries_[*index].name;
}

// Unknown handles are ignored. Connections opened through the object live on, as they store the
// entry's index and not the object's handle.
void VirtualIoRegistry::release(IoObject object)
{
    std::lock_guard lock(mutex_);
    objects_.erase(object);
}

// Only the SMC entry with the one supported client type can be opened. *connection is written on
// success alone, so after an error the caller's variable keeps its old value.
IoReturn VirtualIoRegistry::open(IoObject service, std::uint32_t type, IoConnect* connection)
{
    if (connection == nullptr) {
        return kIoReturnBadArgument;
    }
    std::lock_guard lock(mutex_);
    const auto found = objects_.find(service);
    if (found == objects_.end()) {
        return kIoReturnBadArgument;
    }
    if (entries_[found->second].kind != Kind::smc || type != kSmcUserClientType) {
        return kIoReturnUnsupported;
    }
    // Objects and connections draw from the same counter, so an object's number is not mistaken
    // for a connection's.
    const IoConnect handle = nextHandle_++;
    connections_.emplace(handle, found->second);
    *connection = handle;
    return kIoReturnSuccess;
}

IoReturn VirtualIoRegistry::callStructMethod(IoConnect connection, std::uint32_t selector, const void* input,
                                             std::size_t inputSize, void* output, std::size_t* outputSize)
{
    {
        // The lock covers just the check and is dropped before the call, because reading a key can
        // advance the model and query the host. A close() from another thread during the call
        // therefore does not stop it.
        std::lock_guard lock(mutex_);
        if (connections_.find(connection) == connections_.end()) {
            return kIoReturnNotOpen;
        }
    }
    return smc_->call(selector, input, inputSize, output, outputSize);
}

// Closing the same connection twice returns kIoReturnNotOpen the second time.
IoReturn VirtualIoRegistry::close(IoConnect connection)
{
    std::lock_guard lock(mutex_);
    return connections_.erase(connection) != 0 ? kIoReturnSuccess : kIoReturnNotOpen;
}

// Counts handles, not services: two lookups of the same service count as two until both are
// released.
std::size_t VirtualIoRegistry::liveObjects() const
{
    std::lock_guard lock(mutex_);
    return objects_.size();
}

std::size_t VirtualIoRegistry::openConnections() const
{
    std::lock_guard lock(mutex_);
    return connections_.size();
}

}  // namespace platform
