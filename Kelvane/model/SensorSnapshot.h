#pragma once

// The sensor worker's latest readings, published whole on every tick and
// copied whole by its readers.

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

#include "model/MetricSample.h"
#include "model/TemperatureReading.h"

struct SensorSnapshot {
    TemperatureReading temperatures;
    std::vector<CPUClusterSample> clusters;  // in the sample's order
    std::optional<double> gpuFrequencyGHz;
    std::optional<double> nePowerWatts;
    QList<bool> neUnitStates;  // read on every tick, with or without a sample
    std::optional<double> cpuPowerWatts;
    std::optional<double> gpuPowerWatts;
    std::optional<QString> thermalPressure;   // as the tool writes it
    std::optional<QVariantMap> rawDict;       // the whole decoded sample
    QString source = QStringLiteral("none");  // "daemon", "direct" or "none"
};
