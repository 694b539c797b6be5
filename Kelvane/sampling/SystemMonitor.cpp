/*
 * Answers questions about the machine from the platform services: its fixed profile, CPU and
 * memory load, battery, GPU, thermal state and Neural Engine units. The constructor reads the
 * profile once, while the other platform readings are queried on each call. Registry values pass
 * through small helpers that turn a missing or mistyped property into an empty result, so one
 * absent value leaves the others usable. Between calls, cpuUsagePercent keeps its tick baseline
 * and batteryStatus the last measured power. Registry objects obtained by a lookup are released
 * after their last use.
 */
#include "sampling/SystemMonitor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/MacModelEntry.h"
#include "model/MetricSample.h"
#include "Platform/Bundle.h"
#include "Base/Plist.h"
#include "common/SysctlText.h"

namespace plist = base::plist;

namespace {

constexpr double kGigabyte = 1024.0 * 1024.0 * 1024.0;

// A registry number: an integer or a real, as a double.
std::optional<double> registryNumber(plist_t node)
{
    if (auto real = plist::realValue(node)) {
        return real;
    }
    if (auto integer = plist::integerValue(node)) {
        return static_cast<double>(*integer);
    }
    return std::nullopt;
}

// A registry integer: an integer, or a real holding a whole number.
std::optional<std::int64_t> registryInteger(plist_t node)
{
    // Tried first so that a large integer is not rounded through a double, which holds whole
    // numbers exactly only up to 2^53.
    if (auto integer = plist::integerValue(node)) {
        return integer;
    }
    if (auto real = plist::realValue(node)) {
        // The bounds lie just inside the 64-bit range, so the cast is defined. Infinity passes the
        // trunc comparison but fails the bounds, and NaN fails the comparison; 3.0 gives 3 and 3.5
        // gives nothing.
        if (std::trunc(*real) == *real && *real >= -9.2e18 && *real <= 9.2e18) {
            return static_cast<std::int64_t>(*real);
        }
    }
    return std::nullopt;
}

// A count: the number with its fraction dropped; nothing when it is not
// finite or lies outside the range of int.
std::optional<int> registryCount(plist_t node)
{
    const auto number = registryNumber(node);
    if (!number || !std::isfinite(*number)) {
        return std::nullopt;
    }
    // Truncation comes before the range test, so 2147483647.9 still gives 2147483647 while
    // 2147483648.0 gives nothing.
    const double whole = std::trunc(*number);
    if (whole < std::numeric_limits<int>::min() || whole > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(whole);
}

std::optional<QString> registryText(plist_t node)
{
    const auto text = plist::stringValue(node);
    if (!text) {
        return std::nullopt;
    }
    return QString::fromStdString(*text);
}

// A dictionary property of a service, or an empty node.
plist::Node dictionaryProperty(platform::IoRegistry& registry, platform::IoObject service, std::string_view key)
{
    plist::Node node = registry.property(service, key);
    if (!plist::isDictionary(node.get())) {
        return plist::Node{};
    }
    return node;
}

}  // namespace

// readProfile runs in the initializer list and reads services_, so services_ has to be declared
// ahead of profile_ in the class: members are initialized in declaration order, whatever the list
// says.
SystemMonitor::SystemMonitor(const platform::PlatformServices& services, const platform::Bundle& bundle,
                             const std::function<QString()>& gpuDeviceName)
    : services_(services)
    , profile_(readProfile(bundle, gpuDeviceName))
{}

SystemProfile SystemMonitor::readProfile(const platform::Bundle& bundle, const std::function<QString()>& gpuDeviceName)
{
    const GPUSnapshot gpu = gpuSnapshot();

    platform::Sysctl* sysctl = services_.sysctl;
    const QString model =
        (sysctl != nullptr ? sysctlString(*sysctl, "hw.model") : std::nullopt).value_or(QStringLiteral("Apple Mac"));

    std::optional<int> neCoreCount =
        services_.ioRegistry != nullptr ? aneCoreCount(*services_.ioRegistry) : std::nullopt;
    // The registry's count wins; the model table is consulted only when the registry gives
    // nothing, and neCoreCount stays empty if the lookup finds no entry.
    if (!neCoreCount) {
        if (const auto entry = MacModelEntry::lookup(model, bundle)) {
            neCoreCount = entry->ne_cores;
        }
    }

    platform::ProcessInfo* processInfo = services_.processInfo;
    std::optional<std::string> host = processInfo != nullptr ? processInfo->localizedHostName() : std::nullopt;
    const QString hostName = host ? QString::fromStdString(*host) : QStringLiteral("Mac");

    std::optional<QString> chip = sysctl != nullptr ? sysctlString(*sysctl, "machdep.cpu.brand_string") : std::nullopt;
    if (!chip) {
        const auto arm64 = sysctl != nullptr ? platform::sysctlInt32(*sysctl, "hw.optional.arm64") : std::nullopt;
        // An absent value compares unequal to 1, so a failed read gives "Unknown CPU".
        chip = arm64 == 1 ? QStringLiteral("Apple Silicon") : QStringLiteral("Unknown CPU");
    }

    QString gpuName;
    if (gpu.name) {
        gpuName = *gpu.name;
    } else {
        gpuName = gpuDeviceName ? gpuDeviceName() : fallbackGpuDeviceName();
    }

    return SystemProfile{
        .hostName = hostName,
        .model = model,
        .chip = *chip,
        .cpuCoreCount = processInfo != nullptr ? processInfo->activeProcessorCount() : 0,
        .totalMemoryGB = processInfo != nullptr ? static_cast<double>(processInfo->physicalMemory()) / kGigabyte : 0,
        .gpuName = gpuName,
        .gpuCoreCount = gpu.coreCount,
        .gpuClusterCount = gpu.clusterCount,
        .neCoreCount = neCoreCount,
        .operatingSystem =
            processInfo != nullptr ? QString::fromStdString(processInfo->operatingSystemVersionString()) : QString(),
    };
}

// Gives the busy share of all processors together since the previous successful reading. The first
// call has nothing to compare with and returns 0; a failed reading also returns 0 but keeps the
// old baseline, so the next call covers the longer span.
double SystemMonitor::cpuUsagePercent()
{
    if (services_.hostStatistics == nullptr) {
        return 0;
    }
    const auto processors = services_.hostStatistics->processorLoadInfo();
    if (!processors) {
        return 0;
    }
    const auto count = static_cast<std::uint32_t>(processors->size());
    std::vector<std::uint64_t> ticks;
    ticks.reserve(processors->size() * 4);
    for (const platform::ProcessorTicks& processor : *processors) {
        ticks.insert(ticks.end(), {processor.user, processor.system, processor.idle, processor.nice});
    }

    double result = 0;
    // A changed processor count makes the ticks incomparable, so such a call gives 0 and only sets
    // the new baseline.
    if (previousCPUTicks_ && count == previousCPUCount_ && ticks.size() == previousCPUTicks_->size() && count > 0) {
        const std::vector<std::uint64_t>& previous = *previousCPUTicks_;
        // A counter that went backwards would wrap to a huge value in the unsigned subtractions
        // below.
        const bool monotonic = std::equal(ticks.begin(), ticks.end(), previous.begin(),
                                          [](std::uint64_t now, std::uint64_t before) { return now >= before; });
        if (monotonic) {
            std::uint64_t busy = 0;
            std::uint64_t all = 0;
            // Four entries per processor, in the order pushed above: user, system, idle, nice.
            // Deltas of 30, 10, 50 and 10 give busy = 50 and all = 100, so 50 percent. Summing
            // before dividing keeps the result within 0 to 100 however many processors there are.
            for (std::size_t base = 0; base < ticks.size(); base += 4) {
                const std::uint64_t processorBusy = (ticks[base] - previous[base]) +
                                                    (ticks[base + 1] - previous[base + 1]) +
                                                    (ticks[base + 3] - previous[base + 3]);
                busy += processorBusy;
                all += processorBusy + (ticks[base + 2] - previous[base + 2]);
            }
            if (all > 0) {
                result = 100.0 * static_cast<double>(busy) / static_cast<double>(all);
            }
        }
    }
    previousCPUTicks_ = std::move(ticks);
    previousCPUCount_ = count;
    return result;
}

SystemMonitor::LoadAverages SystemMonitor::loadAverages()
{
    double averages[3] = {0, 0, 0};
    // A count below 3 covers failure as well as a partial answer, so read values are not mixed
    // with zeros.
    if (services_.hostStatistics == nullptr || services_.hostStatistics->loadAverages(averages, 3) < 3) {
        return LoadAverages{};
    }
    return LoadAverages{averages[0], averages[1], averages[2]};
}

SystemMonitor::MemoryUsage SystemMonitor::memoryUsageGB()
{
    if (services_.hostStatistics == nullptr) {
        return MemoryUsage{};
    }
    const auto statistics = services_.hostStatistics->vmStatistics64();
    if (!statistics) {
        return MemoryUsage{};
    }
    // An unknown page size becomes 0, which makes both results 0. With 16384-byte pages, 524288
    // used pages are 2^33 bytes, or 8.0.
    const double pageSize = static_cast<double>(services_.hostStatistics->pageSize().value_or(0));
    const std::uint64_t usedPages =
        statistics->activeCount + statistics->inactiveCount + statistics->wireCount + statistics->compressorPageCount;
    const std::uint64_t freePages = statistics->freeCount + statistics->speculativeCount;
    return MemoryUsage{
        .usedGB = static_cast<double>(usedPages) * pageSize / kGigabyte,
        .freeGB = static_cast<double>(freePages) * pageSize / kGigabyte,
    };
}

QString SystemMonitor::memoryPressureLevel()
{
    // Without a sysctl service or a readable value the level is 0, which falls to the default,
    // "Normal".
    const std::int32_t level =
        services_.sysctl != nullptr
            ? platform::sysctlInt32(*services_.sysctl, "kern.memorystatus_vm_pressure_level").value_or(0)
            : 0;
    switch (level) {
    case 2: return QStringLiteral("Warning");
    case 3: return QStringLiteral("Urgent");
    case 4: return QStringLiteral("Critical");
    default: return QStringLiteral("Normal");
    }
}

SystemMonitor::BatteryStatus SystemMonitor::batteryStatus()
{
    if (services_.powerSources == nullptr) {
        return BatteryStatus{};
    }
    const std::vector<plist::Node> sources = services_.powerSources->sourceDescriptions();
    if (sources.empty() || !plist::isDictionary(sources.front().get())) {
        return BatteryStatus{};
    }
    // Borrowed from sources, which has to stay alive while description is used. Only the first
    // source is looked at.
    plist_t description = sources.front().get();

    std::optional<double> percent;
    const auto current = registryNumber(plist::member(description, "Current Capacity"));
    const auto maximum = registryNumber(plist::member(description, "Max Capacity"));
    if (current && maximum && *maximum != 0) {
        percent = *current / *maximum * 100.0;
    }

    // A missing state does not equal "AC Power" and is handled as battery operation. On AC the
    // power is left empty and lastSystemPower_ is untouched.
    if (plist::stringValue(plist::member(description, "Power Source State")) == "AC Power") {
        return BatteryStatus{percent, true, std::nullopt};
    }

    platform::IoRegistry* registry = services_.ioRegistry;
    const platform::IoObject battery = registry != nullptr ? registry->matchingService("AppleSmartBattery") : 0;
    if (battery == 0) {
        return BatteryStatus{percent, false, std::nullopt};
    }
    const auto amperage = registryInteger(registry->property(battery, "InstantAmperage").get());
    const auto voltage = registryInteger(registry->property(battery, "Voltage").get());
    std::optional<double> power;
    if (amperage && voltage && *voltage > 0) {
        // Milliamperes times millivolts give microwatts, hence the division by a million: -1500
        // and 12000 give 18 W. fabs drops the sign, which is negative while discharging.
        power = std::fabs(static_cast<double>(*amperage)) * static_cast<double>(*voltage) / 1'000'000.0;
        lastSystemPower_ = power;
    } else {
        // Unusable values fall back to the last measured power, or to lastComponentFallback_ if
        // none was measured.
        power = lastSystemPower_ ? lastSystemPower_ : lastComponentFallback_;
    }
    registry->release(battery);
    return BatteryStatus{percent, false, power};
}

SystemMonitor::GPUSnapshot SystemMonitor::gpuSnapshot()
{
    platform::IoRegistry* registry = services_.ioRegistry;
    const platform::IoObject accelerator = registry != nullptr ? registry->matchingService("IOAccelerator") : 0;
    if (accelerator == 0) {
        return GPUSnapshot{};
    }
    GPUSnapshot snapshot;
    const plist::Node statistics = dictionaryProperty(*registry, accelerator, "PerformanceStatistics");
    // The temporary node lives until the end of the full expression, so registryText can copy the
    // text out before the node is destroyed.
    snapshot.name = registryText(registry->property(accelerator, "model").get());
    snapshot.coreCount = registryCount(registry->property(accelerator, "gpu-core-count").get());

    // A separate service holds the cluster count; without it only clusterCount stays empty.
    if (const platform::IoObject agx = registry->matchingService("AGXAccelerator"); agx != 0) {
        const plist::Node configuration = dictionaryProperty(*registry, agx, "GPUConfigurationVariable");
        snapshot.clusterCount = registryCount(plist::member(configuration.get(), "num_gps"));
        registry->release(agx);
    }

    snapshot.deviceUsagePercent = registryNumber(plist::member(statistics.get(), "Device Utilization %"));
    snapshot.rendererUsagePercent = registryNumber(plist::member(statistics.get(), "Renderer Utilization %"));
    snapshot.tilerUsagePercent = registryNumber(plist::member(statistics.get(), "Tiler Utilization %"));
    registry->release(accelerator);
    return snapshot;
}

// Matches the exact spelling, case included. Two pressures share "Critical", and an unknown one
// gives nothing instead of passing for a normal state.
std::optional<QString> SystemMonitor::thermalState(const std::optional<QString>& pressure)
{
    if (!pressure) {
        return std::nullopt;
    }
    if (*pressure == QLatin1String("Nominal")) {
        return QStringLiteral("Stable");
    }
    if (*pressure == QLatin1String("Moderate")) {
        return QStringLiteral("Reduced");
    }
    if (*pressure == QLatin1String("Heavy")) {
        return QStringLiteral("Throttling");
    }
    if (*pressure == QLatin1String("Trapping") || *pressure == QLatin1String("Sleeping")) {
        return QStringLiteral("Critical");
    }
    return std::nullopt;
}

QString SystemMonitor::thermalMessage(const QString& thermalState)
{
    return MetricSample::thermalHintFor(thermalState);
}

QList<bool> SystemMonitor::neUnitStates(platform::IoRegistry& registry)
{
    struct Unit {
        std::int64_t order;
        bool on;
    };
    std::vector<Unit> units;
    for (const platform::IoObject service : registry.matchingServices("H11ANEIn")) {
        const plist::Node device = dictionaryProperty(registry, service, "DeviceProperties");
        const plist::Node power = dictionaryProperty(registry, service, "IOPowerManagement");
        const auto subtype = registryInteger(plist::member(device.get(), "ANEDevicePropertyANEHWBoardSubType"));
        const auto state = registryInteger(plist::member(power.get(), "DevicePowerState"));
        // A unit without a subtype is ordered by its position in the enumeration, and one without
        // a power state counts as off. Subtypes 1, none, 0 give orders 1, 1, 0: the third unit
        // comes first, and the stable sort keeps the first ahead of the second.
        units.push_back(Unit{subtype.value_or(static_cast<std::int64_t>(units.size())), state.value_or(0) > 0});
        registry.release(service);
    }
    std::stable_sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.order < b.order; });
    QList<bool> states;
    states.reserve(static_cast<qsizetype>(units.size()));
    for (const Unit& unit : units) {
        states.append(unit.on);
    }
    return states;
}

QList<bool> SystemMonitor::neUnitStates() const
{
    // No registry gives the same empty list as a registry without matching services.
    return services_.ioRegistry != nullptr ? neUnitStates(*services_.ioRegistry) : QList<bool>{};
}

std::optional<int> SystemMonitor::aneCoreCount(platform::IoRegistry& registry)
{
    std::int64_t total = 0;
    for (const platform::IoObject service : registry.matchingServices("H11ANEIn")) {
        const plist::Node device = dictionaryProperty(registry, service, "DeviceProperties");
        if (const auto cores = registryInteger(plist::member(device.get(), "ANEDevicePropertyNumANECores"))) {
            total += *cores;
        }
        registry.release(service);
    }
    // Services without a core count add nothing. A total of 0 becomes an empty result, which sends
    // readProfile to the model table; two services of 16 cores give 32.
    if (total <= 0 || total > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(total);
}

std::optional<QString> SystemMonitor::sysctlString(platform::Sysctl& sysctl, std::string_view name)
{
    return sysctlText(sysctl, name);
}
