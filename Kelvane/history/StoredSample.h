#pragma once

// One sample of a stored test: a subset of MetricSample under short member
// names, with the efficiency and performance core frequencies as two flat
// lists. Owned by the history store; nothing else builds one.

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

#include "model/MetricSample.h"

struct StoredSample {
    QDateTime ts;
    double elapsed = 0;  // s
    double cpuPct = 0;
    double gpuPct = 0;
    std::optional<double> cpuPowerW;
    std::optional<double> gpuPowerW;
    std::optional<double> nePowerW;
    std::optional<double> cpuFreqGHz;  // averageCPUFrequencyGHz
    std::optional<double> gpuFreqGHz;  // gpuFrequencyGHz
    std::optional<double> eCoreTemp;
    std::optional<double> pCoreTemp;
    std::optional<double> gpuTemp;
    std::optional<double> pkgTemp;
    QString thermalState;
    QString pressureLevel;
    double memUsedGB = 0;
    double memFreeGB = 0;
    std::optional<double> batteryPct;
    std::optional<double> systemPowerW;
    std::vector<double> eClusterFreqs;  // GHz, every core of every efficiency cluster, in order
    std::vector<double> pClusterFreqs;  // GHz, every core of every performance cluster, in order

    // The stored form of a recorded sample. A reading that is not a finite
    // number is stored as absent when it is optional and as 0 otherwise (an
    // invalid timestamp as the reference date), so every sample can be stored.
    static StoredSample fromSample(const MetricSample& sample);

    // The sample read back, its timestamp in UTC. What the document does not
    // hold gets fixed values; clusters come back as at most one "E-Cluster"
    // and one "P-Cluster".
    MetricSample makeMetricSample() const;
};
