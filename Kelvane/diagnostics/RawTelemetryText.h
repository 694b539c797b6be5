#pragma once

// The raw-telemetry window's text: the machine's profile and the shown
// sample as fixed-layout plain text, lines joined with "\n". A missing
// reading reads "-" (in the POWER line it counts as 0). The same text is
// shown and copied.

#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

#include "model/MetricSample.h"
#include "model/SystemProfile.h"

struct RawTelemetryInput {
    const SystemProfile* profile = nullptr;
    const MetricSample* shown = nullptr;  // the newest sample, else the one kept from before
    bool isRunning = false;
    qsizetype sampleCount = 0;
    QList<bool> neUnitStates;  // read live from the registry, not from the sample
};

struct RawTelemetryText {
    static QString dumpText(const RawTelemetryInput& input);

    // The efficiency-core line and the performance-core line or lines; a
    // performance line longer than 50 characters of cells is split in two,
    // the second indented under the first.
    static QStringList coreLines(const std::vector<CPUClusterSample>& clusters);
};
