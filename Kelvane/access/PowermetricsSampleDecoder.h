#pragma once

// Decoding a powermetrics sample: the bytes the daemon or the fallback
// collector hand over become a property-list dictionary, and the readings the
// application uses are taken out of it. Free functions, shared by the sensor
// worker and the fallback collector.

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <plist/plist.h>

#include <optional>
#include <string_view>
#include <vector>

#include "model/MetricSample.h"

// A property-list value as a QVariant: booleans, integers (qint64), reals,
// strings, dates (UTC QDateTime), data (QByteArray), arrays (QVariantList)
// and dictionaries (QVariantMap); an invalid QVariant for anything else.
QVariant variantFromPlist(plist_t node);

// The last non-empty piece of the bytes cut at NUL bytes, decoded as a
// property list; only a dictionary is a sample. A piece that nests too deep
// or is not one whole document is none (base::plist::parse refuses it).
std::optional<QVariantMap> parseLastPlist(std::string_view bytes);

// The CPU clusters of a sample, in its order; empty without any.
std::vector<CPUClusterSample> parseClusters(const std::optional<QVariantMap>& sample);

// An efficiency cluster: its name in lower case holds "e-cluster" or "e0", or
// it is "E" and digits followed by "-Cluster" ("E1-Cluster").
bool isEfficiencyClusterName(const QString& name);

// The single readings of a sample besides its clusters. Powers in W (the tool
// writes mW), the GPU frequency in GHz (the tool writes MHz; 0 is absent).
struct PowermetricsReadings {
    bool hasProcessor = false;    // a "processor" dictionary is present
    bool hasCpuPowerKey = false;  // ... and holds "cpu_power"
    std::optional<double> gpuFrequencyGHz;
    std::optional<double> nePowerWatts;
    std::optional<double> cpuPowerWatts;
    std::optional<double> gpuPowerWatts;
    std::optional<QString> thermalPressure;  // as the tool writes it
};
PowermetricsReadings readingsOf(const QVariantMap& sample);
