#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

#include "MetricSample.h"
#include "SensorInfo.h"
#include "SessionSummary.h"
#include "SystemProfile.h"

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
};
