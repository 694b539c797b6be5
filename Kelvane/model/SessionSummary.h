/*
 * Carries a test's times, load figures and sample count; numbers start at zero and dates start
 * null.
 */
#pragma once

#include <QDateTime>

// The summary of a finished test.
struct SessionSummary {
    QDateTime startedAt;
    QDateTime endedAt;
    double durationSeconds = 0;
    double displayDurationSeconds = 0;
    double peakCPUUsagePercent = 0;
    double averageCPUUsagePercent = 0;
    double peakGPUUsagePercent = 0;
    int sampleCount = 0;
};
