#pragma once

// AppModel: the application's one central model, on the GUI thread. It owns
// the services that read the machine (system monitor, sensor worker, sensor
// access manager) and the load generators, and holds everything the windows
// show: the live samples, the test's flags and progress, the status text,
// the state of privileged sensor access, the chip check and the last report.
//
// Its work, file by file:
//   AppModel.cpp          construction, chip check, start of monitoring, stop of all work
//   AppModelMonitor.cpp   the one-second monitor loop
//   AppModelSession.cpp   the test session (recorded and plain), its finish and the report
//   AppModelAccess.cpp    privileged sensor access: auto-connect, approval polling, status texts
//   AppModelTransfer.cpp  CSV export and the sensor-report upload
// The application's own parts (the real sensor worker, access manager and
// stress controller) are made by makeAppModelParts() (AppModelParts.h).
//
// The windows do not see the model itself, only the narrow faces they need
// (session/faces): the model writes its published state into four state
// objects (LiveTelemetry, TestControl, SensorAccess, CurrentReport), which
// the windows read and follow, and implements the windows' command
// interfaces (TestCommands, SensorAccessCommands, ReportCommands,
// SensorDiagnostics). The shell hands both to the windows.
//
// Every published value has a getter and a change signal emitted only when
// it really changed (faces::publish), in its state object or, for the chip
// check that only the shell reads, here. Every service comes in through
// Services and Parts, so tests run the model on fakes and virtual time.
//
// Waits are tasks on the injected scheduler (platform::TaskHandle); each is
// destroyed with the model, so nothing of it runs after the model is gone.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "common/LogSink.h"
#include "model/DurationPreset.h"
#include "model/MetricSample.h"
#include "Platform/Clock.h"
#include "Platform/DisplayAwake.h"
#include "Platform/PlatformServices.h"
#include "Platform/SavePanel.h"
#include "Platform/Scheduler.h"
#include "Platform/Task.h"
#include "Platform/Workspace.h"
#include "model/ReportData.h"
#include "session/AppModelError.h"
#include "session/faces/CurrentReport.h"
#include "session/faces/LiveTelemetry.h"
#include "session/faces/SensorAccess.h"
#include "session/faces/SensorDiagnostics.h"
#include "session/faces/TestControl.h"
#include "session/ports/SensorAccessControl.h"
#include "session/ports/SensorSampling.h"
#include "model/SessionSummary.h"
#include "session/ports/StressLoad.h"
#include "sampling/SystemMonitor.h"
#include "Telemox/SensorAccessState.h"
#include "history/TestHistoryStore.h"
#include "session/TestSession.h"
#include "session/MonitorLoop.h"
#include "web/WebClient.h"

namespace platform {
class Bundle;
}

class AppModel final : public QObject,
                       public TestCommands,
                       public SensorAccessCommands,
                       public ReportCommands,
                       public SensorDiagnostics {
    Q_OBJECT

public:
    // The platform and the outside world. Pointers are not owned and must
    // outlive the model.
    struct Services {
        platform::PlatformServices platform;
        const platform::Bundle* bundle = nullptr;  // SMC profiles, Mac model catalogue
        platform::Scheduler* scheduler = nullptr;  // the GUI thread's (or virtual) time
        const platform::Clock* clock = nullptr;    // the wall clock
        platform::DisplayAwake* displayAwake = nullptr;
        WebClient* webClient = nullptr;
        platform::SavePanel* savePanel = nullptr;
        platform::Workspace* workspace = nullptr;
        // Where recorded tests and the run log go.
        TestHistoryStore historyStore;
        // The web service (a build setting by default).
        QUrl webServiceBaseURL;
        // Where the model's log lines go (with the power repair's).
        LogSink log;
        // The compute device's name for the profile when the registry names
        // no GPU (the application gives the engines' gpuDeviceName()); without
        // one, SystemMonitor::fallbackGpuDeviceName().
        std::function<QString()> gpuDeviceName;
    };

    // The services the model owns for its whole life.
    struct Parts {
        std::unique_ptr<SensorSampling> sensorWorker;
        std::unique_ptr<SensorAccessControl> sensorAccessManager;
        std::unique_ptr<StressLoad> stressController;
    };

    // Builds the system monitor (reading the profile once) and takes the
    // parts; starts no sampling, timer or task.
    AppModel(Services services, Parts parts, QObject* parent = nullptr);
    // Destroys every task without running it further; stops nothing else.
    ~AppModel() override;

    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // --- Published state ----------------------------------------------------

    // The live telemetry: the samples, the machine's profile and the Neural
    // Engine's figures, written on each monitor tick.
    const LiveTelemetry& telemetry() const { return telemetry_; }
    // The test: its chosen length, flags and progress, the status text and
    // whether the version check is done.
    const TestControl& tests() const { return tests_; }
    // Privileged sensor access: its state and the launch's auto-connect.
    const SensorAccess& access() const { return access_; }
    // The report of the last recorded test and the flag that asks the main
    // window to open it; the main window sets the flag back once it did.
    const CurrentReport& report() const { return report_; }
    void setShowReport(bool value) override;
    // Whether a test records (a plain run after a model-load failure does
    // not) and the summary of the last test: the model's own, read by its tests.
    bool isRecording() const { return isRecording_; }
    const std::optional<SessionSummary>& summary() const { return summary_; }
    bool chipCheckDone() const { return chipCheckDone_; }
    bool chipSupported() const { return chipSupported_; }
    const QString& chipName() const { return chipName_; }
    // Set by the application shell once its required-update check is done.
    void setVersionCheckDone(bool value);

    // The latest sample carries a frequency, a temperature or a CPU or GPU power.
    bool hasPrivilegedTelemetry() const;

    // --- The machine and its sensors, as the diagnostics read them ---------

    // The Neural Engine units' power states as the registry gives them now.
    QList<bool> readNEUnitStates() const override { return systemMonitor_.neUnitStates(); }
    // The Neural Engine model's placement summary, once a test loaded the model.
    std::optional<QString> modelPlacementSummary() const override { return stressController_->modelPlacementSummary(); }
    // The sensor worker: its timer started (nothing when it runs), a copy of
    // its latest snapshot, its SMC reader (null without SMC).
    void startSensorWorker() override { sensorWorker_->start(); }
    SensorSnapshot sensorSnapshot() const override { return sensorWorker_->snapshot(); }
    std::shared_ptr<SMCReader> smcReader() const override { return sensorWorker_->smcReader(); }
    // The sensor access manager's preparation of telemetry for a sensor report.
    void ensureTelemetryForReport(std::function<void(bool)> completion) override
    {
        sensorAccessManager_->ensureTelemetryForReport(std::move(completion));
    }

    // --- Operations ----------------------------------------------------------

    // The chip's brand string and whether the SMC matched a sensor profile.
    void checkChipSupport();
    // The sensor worker, the auto-connect to an approved daemon and the
    // monitor loop; at most once.
    void startMonitoring();
    // Stops the load, the test and monitor tasks, the sampling timer,
    // privileged access and the display-awake activity. Runs once; later
    // calls do nothing. The application calls it on every way it ends.
    void stopAllTasks();

    // The length of the tests started from now on; a running test keeps its own.
    void setSelectedDurationPreset(DurationPreset preset) override;
    // Starts a test of the selected length unless one runs or prepares: a
    // recorded test (loads the Neural Engine model, starts the load, waits for
    // full load, records) or, after a model-load failure, a plain run.
    void startTest() override;
    // While the sensor probe measures, no test starts: startTest() then only
    // says so in the status message, which goes again when the probe's run
    // ends. The probe sets it for its run.
    bool isSensorProbeMeasuring() const { return sensorProbeMeasuring_; }
    void setSensorProbeMeasuring(bool measuring) override;
    static QString sensorProbeBusyMessage()
    {
        return QStringLiteral("Sensor measurement in progress: finish or cancel it first.");
    }
    // The status message while nothing is to be told: at launch, and from the
    // start of a test on (a failed start's message belongs to that attempt).
    static QString idleStatusMessage() { return QStringLiteral("Ready for a new stress session."); }

    // Stops a running or preparing test; a running one is finished as not
    // completed (a recorded one still saves its partial report).
    void stopTest() override;

    // Makes the state the current one: polling while requiresApproval, and
    // the running test's status text.
    void applySensorAccessState(const telemox::SensorAccessState& state);
    void applySensorAccessStateIfChanged(const telemox::SensorAccessState& state);
    // A step of privileged access that failed outside the set-ups (the
    // daemon's approval step): unavailable with the reason, applied over
    // every set-up that began before it, and logged.
    void applySensorAccessFailure(const std::string& reason);
    // While the daemon awaits approval: runs its set-up once more.
    void refreshSensorAccessIfNeeded() override;
    // The main window's "Grant Authorization": standby at once, then the
    // daemon set-up or else the administrator fallback, and its state applied.
    void requestSensorAccess() override;

    // The Login Items pane of System Settings (else System Settings itself).
    static void openLoginItemsSettings(platform::Workspace& workspace);
    void openLoginItemsSettings() override;

    // Asks for a file through the save panel and writes the samples there as
    // CSV; the written path, or the error: the user-cancelled error (Cocoa
    // domain, code 3072) or the write's failure.
    static std::variant<QString, AppModelError> exportCSV(const std::vector<MetricSample>& samples,
                                                          platform::SavePanel& savePanel, const platform::Clock& clock);
    std::variant<QString, AppModelError> exportCSV(const std::vector<MetricSample>& samples);

    // Sends the sensor report to the web service; the completion runs once on
    // this thread with whether the service answered 200.
    void submitSensorDump(const QString& dump, std::function<void(bool)> completion) override;

signals:
    void chipCheckDoneChanged();
    void chipSupportedChanged();
    void chipNameChanged();

private:
    // The tests' seams: a tick now, a shorter test, the bookkeeping and the
    // services (tests/session/AppModelTestAccess.h).
    friend class AppModelTestAccess;

    void log(const QString& message) const;
    QDateTime now() const;

    // Monitor loop (AppModelMonitor.cpp).
    platform::Task runMonitorLoop(platform::TaskContext task);
    void runMonitorTick();
    void watchPrivilegedChannel(const SensorSnapshot& snapshot);
    void readSystem(MonitorLoop::TickReadings& readings);
    void updateNEInferenceRate();
    void trackSensorIssues(const SensorSnapshot& snapshot);

    // Test session (AppModelSession.cpp).
    platform::Task runRecordedSession(platform::TaskContext task, std::uint64_t session, double duration);
    platform::Task runPlainSession(platform::TaskContext task, std::uint64_t session, double duration);
    // The full-load wait's note, asked of the platform once per wait.
    void noteFullLoadWait(std::chrono::milliseconds waited);
    // Clears isPreparing and the preparation's note.
    void endPreparation();
    void beginRecording();
    void beginSleepActivity();
    void endSleepActivity();
    void finishTest(bool completed);
    void saveReport(bool completed);

    // Sensor access (AppModelAccess.cpp).
    void startAccessTask(std::function<platform::Task(platform::TaskContext)> body);
    platform::Task runAutoConnect(platform::TaskContext task);
    platform::Task runAccessRequest(platform::TaskContext task, bool fullRequest);
    platform::Task runApprovalPoll(platform::TaskContext task);
    // Applies a set-up's result unless a later set-up's result came first.
    bool applyAccessResult(std::uint64_t generation, const telemox::SensorAccessState& state, bool onlyIfChanged);
    void startApprovalPolling();
    void stopApprovalPolling();
    void pollApproval();
    void updateRunningStatusMessage();
    // Publishes the access state; leaving ready also ends the auto-connect's
    // wait, so the waiting panel never outlasts the channel.
    void publishSensorAccessState(const telemox::SensorAccessState& state);

    Services services_;

    // Published state, in the order the windows know it.
    TestControl tests_;
    SensorAccess access_;
    CurrentReport report_;
    bool isRecording_ = true;
    std::optional<SessionSummary> summary_;
    bool chipCheckDone_ = false;
    bool chipSupported_ = true;
    QString chipName_;

    // Services.
    SystemMonitor systemMonitor_;
    // Published: made from the system monitor's profile.
    LiveTelemetry telemetry_;
    std::unique_ptr<StressLoad> stressController_;
    std::unique_ptr<SensorAccessControl> sensorAccessManager_;
    std::unique_ptr<SensorSampling> sensorWorker_;

    // Tasks.
    platform::TaskHandle sessionTask_;
    platform::TaskHandle monitorTask_;
    platform::TaskHandle stoppedMonitorTask_;  // cancelled, left to run its last tick
    std::vector<platform::TaskHandle> accessTasks_;

    // Bookkeeping of the test and the monitor loop.
    std::vector<MetricSample> recordedSamples_;
    PrivilegedChannelWatchdog watchdog_;
    std::optional<QDateTime> sessionStartedAt_;
    bool isFinishing_ = false;
    std::shared_ptr<platform::DisplayAwakeActivity> sleepActivity_;
    TestSession::WarmupPeaks warmupPeaks_;
    std::optional<std::uint64_t> lastNEInferenceCount_;
    std::optional<QDateTime> lastNEInferenceTime_;
    std::optional<QDateTime> recordingStartedAt_;
    bool testCompleted_ = false;
    SensorIssueTracker sensorIssueTracker_;
    bool gpuTemperatureOptional_ = false;
    std::unique_ptr<platform::RepeatingTimer> approvalPollTimer_;

    // The length of the running test in seconds, fixed when it starts.
    int testLengthSeconds_ = DurationPreset(DurationPreset::twentyMinutes).seconds();
    std::optional<int> testLengthOverride_;
    // Each test's number: a task acts on the model only while its test is the current one.
    std::uint64_t sessionNumber_ = 0;
    // Set-up results are applied in the order the set-ups began.
    std::uint64_t accessRequestsBegun_ = 0;
    std::uint64_t accessResultApplied_ = 0;
    bool allTasksStopped_ = false;
    bool monitoringStarted_ = false;
    bool sensorProbeMeasuring_ = false;
};
