/*
 * Builds the application's model and carries it from launch to shutdown. Construction fills in
 * defaults and reads the machine profile without starting any work; the chip check then publishes
 * its verdict, and monitoring starts the sampling, an optional daemon connection and the monitor
 * loop. Two one-way flags guard this path: monitoring begins at most once, and never after the
 * final stop.
 */
#include "session/AppModel.h"

#include "Platform/Sysctl.h"
#include "session/faces/Published.h"
#include "sampling/SMCReader.h"
#include "web/WebService.h"

namespace {

AppModel::Services withDefaults(AppModel::Services services)
{
    // An empty URL counts as not set; a URL given by the caller is kept.
    if (services.webServiceBaseURL.isEmpty()) {
        services.webServiceBaseURL = WebService::baseURL();
    }
    return services;
}

const platform::Bundle& requireBundle(const AppModel::Services& services)
{
    // Checked here because the initializer list dereferences the bundle before the constructor's
    // body can run its own assertions.
    Q_ASSERT(services.bundle != nullptr);
    return *services.bundle;
}

}  // namespace

// Members initialize in the header's declaration order: services_ must stay ahead of
// systemMonitor_, which reads its profile through it, and systemMonitor_ ahead of telemetry_,
// which takes that profile.
AppModel::AppModel(Services services, Parts parts, QObject* parent)
    : QObject(parent)
    , services_(withDefaults(std::move(services)))
    , systemMonitor_(services_.platform, requireBundle(services_), services_.gpuDeviceName)
    , telemetry_(systemMonitor_.profile())
    , stressController_(std::move(parts.stressController))
    , sensorAccessManager_(std::move(parts.sensorAccessManager))
    , sensorWorker_(std::move(parts.sensorWorker))
{
    Q_ASSERT(services_.scheduler != nullptr && services_.clock != nullptr);
    Q_ASSERT(stressController_ && sensorAccessManager_ && sensorWorker_);
    tests_.setStatusMessage(idleStatusMessage());
}

AppModel::~AppModel() = default;

void AppModel::log(const QString& message) const
{
    services_.log(message);
}

QDateTime AppModel::now() const
{
    // The injected clock keeps timestamps on virtual time in tests. The cast drops fractions of a
    // millisecond: 1.9996 s becomes 1999 ms.
    const auto since = services_.clock->now().time_since_epoch();
    return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void AppModel::setSelectedDurationPreset(DurationPreset preset)
{
    tests_.setSelectedDurationPreset(preset);
}

void AppModel::setShowReport(bool value)
{
    report_.setShowReport(value);
}

void AppModel::setVersionCheckDone(bool value)
{
    tests_.setVersionCheckDone(value);
}

bool AppModel::hasPrivilegedTelemetry() const
{
    const MetricSample* latest = telemetry_.latestSample();
    if (latest == nullptr) {
        return false;
    }
    // One of these values is enough. While access is ready, updateRunningStatusMessage() uses the
    // answer to choose between "with privileged sensor telemetry" and "channel connected".
    return latest->averageCPUFrequencyGHz || latest->averageGPUFrequencyGHz || latest->temperatures.eCoreAvg ||
           latest->temperatures.gpuAvg || latest->cpuPowerWatts || latest->gpuPowerWatts;
}

void AppModel::checkChipSupport()
{
    QString brand = QStringLiteral("Unknown");
    if (services_.platform.sysctl != nullptr) {
        if (auto text = platform::sysctlString(*services_.platform.sysctl, "machdep.cpu.brand_string");
            text && !text->empty()) {
            brand = QString::fromStdString(*text);
        }
    }
    // The prefix is cut from a copy: "Apple M2 Pro" is published as "M2 Pro", while an unreadable
    // brand stays "Unknown".
    faces::publish(*this, chipName_, QString(brand).remove(QStringLiteral("Apple ")), &AppModel::chipNameChanged);

    // This reader serves the check alone and is released before completion is announced; the
    // sensor worker supplies its own through smcReader().
    std::shared_ptr<SMCReader> reader;
    if (services_.platform.ioRegistry != nullptr && services_.platform.sysctl != nullptr) {
        reader = SMCReader::make(*services_.platform.ioRegistry, *services_.platform.sysctl, *services_.bundle,
                                 services_.log);
    }
    if (!reader) {
        faces::publish(*this, chipSupported_, false, &AppModel::chipSupportedChanged);
    } else {
        faces::publish(*this, chipSupported_, reader->profileMatched(), &AppModel::chipSupportedChanged);
        gpuTemperatureOptional_ = reader->gpuTemperatureOptional();
        reader.reset();
    }
    // Published last, so a slot on chipCheckDoneChanged already finds the final name and support
    // verdict.
    faces::publish(*this, chipCheckDone_, true, &AppModel::chipCheckDoneChanged);
    log(QStringLiteral("ChipCheck: '") + chipName_ + QStringLiteral("' → supported=") +
        (chipSupported_ ? QStringLiteral("true") : QStringLiteral("false")));
}

void AppModel::startMonitoring()
{
    if (monitoringStarted_ || allTasksStopped_) {
        return;
    }
    monitoringStarted_ = true;
    const SystemProfile& profile = systemMonitor_.profile();
    log(QStringLiteral("Monitor: starting (profile: ") + profile.model + QStringLiteral(", chip: ") + profile.chip +
        QStringLiteral(")"));
    // The first CPU reading only records the tick counters.
    systemMonitor_.cpuUsagePercent();
    systemMonitor_.gpuSnapshot();
    sensorWorker_->start();
    if (sensorAccessManager_->isDaemonEnabled()) {
        log(QStringLiteral("Sensor access: daemon already approved → auto-connecting"));
        // Set before the task starts, since runAutoConnect() clears it again when the set-up ends
        // in any state but ready.
        access_.setAutoConnectingDaemon(true);
        startAccessTask([this](platform::TaskContext task) { return runAutoConnect(std::move(task)); });
    }
    monitorTask_ = platform::TaskHandle::start(
        *services_.scheduler, [this](platform::TaskContext task) { return runMonitorLoop(std::move(task)); });
}

void AppModel::stopAllTasks()
{
    if (allTasksStopped_) {
        return;
    }
    // Set first, so a repeated call returns at once and startMonitoring() can no longer start
    // anything.
    allTasksStopped_ = true;
    log(QStringLiteral("Cleanup: stopping all tasks"));
    // Also while a test prepares: its engines already run then.
    stressController_->stopAll();
    sessionTask_.cancel();
    if (monitorTask_.isValid()) {
        monitorTask_.cancel();
        // The handle is kept because destroying it would end the task before its last tick.
        // Without a started monitor there is nothing to move.
        stoppedMonitorTask_ = std::move(monitorTask_);
    }
    sensorWorker_->stop();
    sensorAccessManager_->stop();
    endSleepActivity();
}
