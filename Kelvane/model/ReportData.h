#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

#include "model/MetricSample.h"
#include "model/SensorInfo.h"
#include "model/SessionSummary.h"
#include "model/SystemProfile.h"

// What a report shows.
struct ReportData {
    std::vector<MetricSample> samples;  // oldest first
    SessionSummary summary;
    SystemProfile profile;
    QDateTime startedAt;
    QDateTime endedAt;
    bool completed = false;
    std::optional<QString> testID;         // 64 lower-case hex digits, set once stored
    std::optional<SensorInfo> sensorInfo;  // absent for a report read back from the history

    // The sensor diagnostics sent with a published score: "missing" (the
    // tracked readings that no sample carries, always present) and, with a
    // SensorInfo, "smc", "powermetrics", "processor_keys" and "plist_keys".
    // Values are texts and lists of texts only.
    QVariantMap sensorDiagnostics() const;
};
