#pragma once

// The sensor dump: one plain-text report of everything the application can
// read about the machine's sensors at one moment: identity, the latest
// sample, every SMC temperature and power key, the raw powermetrics sample
// and the GPU and Neural Engine entries of the I/O registry. The "Dump All
// Sensors" command saves it; the sensor report window shows and sends it
// with the captures of a finished probe.
//
// build() is a pure function of SensorDumpInputs; gather() reads those
// inputs from the session's diagnostics face, the registry, the bundle and
// the clock on the GUI thread. Every number is written without the user's locale.
//
// Nothing here adds anything that identifies the machine or the person: the
// profile contributes model, chip, core counts, memory and OS version only
// (never the host name), and the registry sections print only the named
// GPU and Neural Engine properties.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

#include "common/ChosenFile.h"
#include "diagnostics/SensorProbe.h"
#include "model/MetricSample.h"
#include "model/SystemProfile.h"

class LiveTelemetry;
class SensorDiagnostics;

namespace platform {
class Bundle;
class Clock;
class IoRegistry;
class SavePanel;
}  // namespace platform

struct SensorDumpInputs {
    struct KeyValue {
        QString key;
        double value = 0;
    };
    // The GPU service's two dictionaries (nothing: missing or not a dictionary).
    struct GpuService {
        std::optional<QVariantMap> configuration;  // "GPUConfigurationVariable"
        std::optional<QVariantMap> performance;    // "PerformanceStatistics"
    };
    struct NeuralEngineService {
        QString name;
        std::optional<QVariantMap> deviceProperties;  // "DeviceProperties"
        std::optional<QVariantMap> powerManagement;   // "IOPowerManagement"
    };
    struct Probe {
        QString powermetricsSource;
        std::vector<SensorProbe::Capture> captures;
    };

    QDateTime timestamp;                // the current date
    std::optional<QString> appVersion;  // CFBundleShortVersionString
    std::optional<QString> appBuild;    // CFBundleVersion
    SystemProfile profile;
    std::optional<Probe> probe;
    std::optional<MetricSample> latestSample;
    // Two readings of the Neural Engine units: "NE Active" and "NE Units".
    QList<bool> neUnitStatesActive;
    QList<bool> neUnitStatesListed;
    std::optional<double> neInferencesPerSecond;
    std::optional<QString> neModelPlacement;
    // The worker's SMC reader: its match, and its live listings (used
    // without a probe capture).
    bool smcAvailable = false;
    QString smcMatchDescription;
    std::vector<KeyValue> smcTemperatures;
    std::vector<KeyValue> smcPowerKeys;
    // The worker's raw sample (used without a probe).
    std::optional<QVariantMap> liveRawDict;
    std::optional<GpuService> gpuService;                   // nothing: no AGXAccelerator
    std::vector<NeuralEngineService> neuralEngineServices;  // empty: no H11ANEIn
};

namespace SensorDump {

// The deepest nesting the dictionary printer unfolds; deeper dictionaries
// (the sample comes from another process) print one marker line instead.
constexpr int maxDepth = 32;
// The line printed in place of a dictionary nested deeper than maxDepth.
QString depthMarker();

// The dump text: lines joined with "\n", no line feed after the last.
QString build(const SensorDumpInputs& inputs);

// Where gather() reads what the session does not hold.
struct Sources {
    platform::IoRegistry* ioRegistry = nullptr;
    const platform::Bundle* bundle = nullptr;
    const platform::Clock* clock = nullptr;
};
// Reads the inputs now, on the GUI thread: the telemetry's profile, latest
// sample and Neural Engine rate, the session's Neural Engine readings and
// sensor worker (SMC listings, raw sample copied under its lock), the probe's
// source and captures when given, the registry's GPU and Neural Engine
// services (every handle released), the bundle's version and the clock.
SensorDumpInputs gather(const LiveTelemetry& telemetry, const SensorDiagnostics& session, const SensorProbe* probe,
                        const Sources& sources);

// build(gather(...)), with the log line "SensorDump: report of <n> bytes".
QString report(const LiveTelemetry& telemetry, const SensorDiagnostics& session, const SensorProbe* probe,
               const Sources& sources, const LogSink& log);

// "Kelvane_SensorDump_yyyyMMdd_HHmmss.txt" with the local date and time, like
// every other exported file name.
QString suggestedFileName(const QDateTime& localNow);
// Builds the dump without a probe and writes it, UTF-8 and atomically, where
// the save panel says (ChosenFile: through the user's own links, keeping an
// existing file's permissions). Nothing happens on cancel; a failed write
// leaves an earlier file as it was and is given back for the caller to show.
ChosenFile::SaveOutcome saveToFile(const LiveTelemetry& telemetry, const SensorDiagnostics& session,
                                   const Sources& sources, platform::SavePanel& savePanel);

// The dictionary printer: keys in byte order, nested dictionaries two
// blanks deeper, array elements that are dictionaries four blanks deeper,
// at most `listLimit` elements per array after its count line.
void appendPlist(const QVariantMap& dictionary, int indent, int listLimit, QStringList& lines);

// The one textual form of a property-list value ("default description"):
//   string          as it is
//   integer         plain decimal ("-3", "4096")
//   real            shortest decimal that reads back the same, point as
//                   separator, never exponent notation ("1.5", "100", "0.0001")
//   boolean         "1" or "0"
//   date            "yyyy-MM-dd HH:mm:ss +0000" in UTC
//   data            "{length = N, bytes = 0x<hex>}"; past 24 bytes only the
//                   first 8 and the last 4 bytes: "0x0001020304050607 ... 1c1d1e1f"
//   array           "(" elements ", "-joined ")"
//   dictionary      "{" "key = value" "; "-joined in key order "}"
//   anything else   "(null)"
// Collections nested deeper than maxDepth print as "(...)" and "{...}".
QString describe(const QVariant& value);

}  // namespace SensorDump
