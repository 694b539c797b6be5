// ReportData::sensorDiagnostics(): which tracked readings never arrived during
// a test, and the test's sensor sources.

#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <optional>

#include "model/ReportData.h"

namespace {

// Pairs a name used in the diagnostics with the function that fetches its reading. The name is
// converted as Latin-1, so it must stay within that character set.
struct TrackedReading {
    const char* name;
    std::optional<double> (*reading)(const MetricSample&);
};

// The order here is the order of the names in "missing". The functions read the sample's fields
// directly and not through MetricInfo::value(), so a non-finite number still counts as a reading
// that arrived.
constexpr TrackedReading trackedReadings[] = {
    {"cpu_power", [](const MetricSample& s) { return s.cpuPowerWatts; }},
    {"gpu_power", [](const MetricSample& s) { return s.gpuPowerWatts; }},
    {"ne_power", [](const MetricSample& s) { return s.nePowerWatts; }},
    {"cpu_freq", [](const MetricSample& s) { return s.averageCPUFrequencyGHz; }},
    {"gpu_freq", [](const MetricSample& s) { return s.gpuFrequencyGHz; }},
    {"temp_ecore", [](const MetricSample& s) { return s.temperatures.eCoreAvg; }},
    {"temp_pcore", [](const MetricSample& s) { return s.temperatures.pCoreAvg; }},
    {"temp_gpu", [](const MetricSample& s) { return s.temperatures.gpuAvg; }},
    {"temp_package", [](const MetricSample& s) { return s.temperatures.packageTemp; }},
};

}  // namespace

QVariantMap ReportData::sensorDiagnostics() const
{
    QStringList missing;
    for (const TrackedReading& tracked : trackedReadings) {
        // The search stops at the first sample that carries the reading, so one value in a whole
        // test keeps a name off the list. Without samples nothing is found, and all the tracked
        // names are reported missing.
        const bool seen = std::any_of(samples.begin(), samples.end(),
                                      [&](const MetricSample& sample) { return tracked.reading(sample).has_value(); });
        if (!seen) {
            missing << QString::fromLatin1(tracked.name);
        }
    }
    QVariantMap diagnostics;
    diagnostics.insert(QStringLiteral("missing"), missing);
    // Without a SensorInfo the four source keys are left out altogether, not inserted with empty
    // values.
    if (sensorInfo) {
        diagnostics.insert(QStringLiteral("smc"), sensorInfo->smc);
        diagnostics.insert(QStringLiteral("powermetrics"), sensorInfo->powermetrics);
        diagnostics.insert(QStringLiteral("processor_keys"), sensorInfo->processorKeys);
        diagnostics.insert(QStringLiteral("plist_keys"), sensorInfo->plistKeys);
    }
    return diagnostics;
}
