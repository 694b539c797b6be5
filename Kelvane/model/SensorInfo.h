#pragma once

#include <QString>
#include <QStringList>

// Which sensor sources a recorded test used. Never stored with a test.
struct SensorInfo {
    QString smc;                // "exact:<name>", "probe:<name>", "none" or "unavailable"
    QString powermetrics;       // "daemon", "direct" or "none"
    QStringList processorKeys;  // sorted ascending by code points
    QStringList plistKeys;      // sorted ascending by code points
};
