#pragma once

// The application model's seams for its tests and benchmarks: one monitor
// tick now, the length of the next tests, the recording, the approval
// polling, the watchdog's count and the services the model owns. Only tests
// and benchmarks include this header.

#include <optional>
#include <vector>

#include "session/AppModel.h"

class AppModelTestAccess {
public:
    // Runs one monitor tick now, as the loop does.
    static void runMonitorTick(AppModel& model) { model.runMonitorTick(); }
    // The length of the next tests in seconds in place of the preset's.
    static void setTestLengthOverride(AppModel& model, std::optional<int> seconds)
    {
        model.testLengthOverride_ = seconds;
    }
    static const std::vector<MetricSample>& recordedSamples(const AppModel& model) { return model.recordedSamples_; }
    static bool hasApprovalPolling(const AppModel& model) { return model.approvalPollTimer_ != nullptr; }
    static int emptyPrivilegedSampleCount(const AppModel& model) { return model.watchdog_.count(); }
    static SystemMonitor& systemMonitor(AppModel& model) { return model.systemMonitor_; }
    static SensorSampling& sensorWorker(AppModel& model) { return *model.sensorWorker_; }
};
