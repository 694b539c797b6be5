// The test session: start, the recorded session (Neural Engine model, the
// three loads, the full-load wait, the recording), the plain run, the stop,
// the finish and the report.

#include <algorithm>

#include "session/AppModel.h"
#include "common/NumberFormat.h"
#include "history/SystemPowerNormalizer.h"

namespace {

// The pace of the full-load wait. noteFullLoadWait() also relies on it to recognise a single poll,
// so the sleep and that test must use the same value.
constexpr auto kFullLoadPoll = std::chrono::milliseconds(500);
// A plain run of 60 s therefore sleeps for 61 s, and the remaining time stays at 0 during the
// extra second.
constexpr auto kPlainRunExtra = std::chrono::seconds(1);

QString text(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Goes through a floating-point duration so that fractions survive: 2.5 becomes two and a half
// seconds. What is finer than the scheduler's unit is cut off, not rounded.
platform::Scheduler::Duration nanoseconds(double seconds)
{
    return std::chrono::duration_cast<platform::Scheduler::Duration>(std::chrono::duration<double>(seconds));
}

// What takes long in a start runs away from the GUI thread; a task awaits it
// here. The Neural Engine's preparation resumes it with whether the model
// loaded.
auto neuralEnginePrepared(const platform::TaskContext& task, StressLoad& load)
{
    // The closure holds the load by reference, so the load must outlive the await. The sessions
    // pass the model's own controller.
    return task.result<bool>([&load](std::function<void(bool)> done) { load.prepareNeuralEngine(std::move(done)); });
}

// The GPU's preparation reports only that it is done, while the awaited result needs a value. The
// constant true is no sign of success, which is why callers ignore it.
auto gpuPrepared(const platform::TaskContext& task, StressLoad& load)
{
    return task.result<bool>(
        [&load](std::function<void(bool)> done) { load.prepareGPU([done = std::move(done)] { done(true); }); });
}

}  // namespace

// Entry to both kinds of session. It refuses while a test prepares or runs, resets what the last
// one left, and then starts one task: the recorded session begins as preparing and turns to
// running only at full load, the plain one is running at once.
void AppModel::startTest()
{
    if (tests_.isRunning() || tests_.isPreparing() || allTasksStopped_) {
        return;
    }
    if (sensorProbeMeasuring_) {
        // The probe's own load would mix with the test's.
        tests_.setStatusMessage(sensorProbeBusyMessage());
        return;
    }
    // What an earlier attempt left to tell is over.
    tests_.setStatusMessage(idleStatusMessage());
    // The length is fixed now: a preset chosen during the test changes only later tests.
    testLengthSeconds_ = testLengthOverride_.value_or(tests_.selectedDurationPreset().seconds());
    log(QStringLiteral("Test: starting (duration: ") + TestSession::durationLabel(testLengthSeconds_) +
        QStringLiteral(", recording: ") + text(isRecording_) + QStringLiteral(")"));
    summary_.reset();
    warmupPeaks_.clear();
    const double duration = testLengthSeconds_;
    // Each start gets a new number, and the task carries its own copy. A task that wakes after a
    // later start sees a different number and does not finish a test that is not its own.
    const std::uint64_t session = ++sessionNumber_;
    if (isRecording_) {
        tests_.setPreparing(true);
        tests_.setPreparingMessage(QStringLiteral("Loading Neural Engine model…"));
        sessionTask_ =
            platform::TaskHandle::start(*services_.scheduler, [this, session, duration](platform::TaskContext task) {
                return runRecordedSession(std::move(task), session, duration);
            });
    } else {
        // Set before the engines are loaded, so a stop during that time goes through finishTest(),
        // unlike a stop during a recorded session's preparation.
        tests_.setRunning(true);
        beginSleepActivity();
        sessionTask_ =
            platform::TaskHandle::start(*services_.scheduler, [this, session, duration](platform::TaskContext task) {
                return runPlainSession(std::move(task), session, duration);
            });
    }
}

void AppModel::setSensorProbeMeasuring(bool measuring)
{
    sensorProbeMeasuring_ = measuring;
    // Takes back only the message startTest() put there when it refused. Any other status text
    // that has since replaced it is left alone.
    if (!measuring && tests_.statusMessage() == sensorProbeBusyMessage()) {
        tests_.setStatusMessage(idleStatusMessage());
    }
}

// Prepares the engines, starts the loads, waits for full load and then records for the given
// length. A stop can happen during any await, so cancellation is tested after each one. The
// cancelled paths return without cleaning up, because stopTest() has already stopped the loads and
// ended the preparation.
platform::Task AppModel::runRecordedSession(platform::TaskContext task, std::uint64_t session, double duration)
{
    tests_.setPreparingMessage(QStringLiteral("Loading Neural Engine model…"));
    log(QStringLiteral("Test: loading Neural Engine model"));
    // The model loads, and then the GPU engine is built, while the window
    // goes on.
    const bool modelLoaded = co_await neuralEnginePrepared(task, *stressController_);
    if (task.isCancelled()) {
        co_return;
    }
    // The recorded session needs the Neural Engine and gives up without it, whereas the plain run
    // goes on. Recording is switched off as well, so the next start is a plain run unless it is
    // switched on again.
    if (!modelLoaded) {
        log(QStringLiteral("Test: aborted — Neural Engine model failed to load"));
        stressController_->stopAll();
        endPreparation();
        isRecording_ = false;
        tests_.setStatusMessage(QStringLiteral("Cannot save report: Neural Engine failed to start."));
        co_return;
    }
    co_await gpuPrepared(task, *stressController_);
    if (task.isCancelled()) {
        co_return;
    }

    tests_.setPreparingMessage(QStringLiteral("Starting full system stress…"));
    log(QStringLiteral("Test: model loaded, starting all engines simultaneously"));
    stressController_->startNeuralEngine();
    stressController_->startGPU();
    stressController_->startCPU();

    tests_.setPreparingMessage(QStringLiteral("Waiting for full load…"));
    log(QStringLiteral("Test: waiting for all sensors to report valid data"));
    // No time limit: only full load or a stop ends the wait.
    std::chrono::milliseconds waited{0};
    while (true) {
        if (task.isCancelled()) {
            co_return;
        }
        co_await task.sleep(kFullLoadPoll);
        waited += kFullLoadPoll;
        const QList<bool> units = systemMonitor_.neUnitStates();
        const bool anyUnitOn = std::any_of(units.begin(), units.end(), [](bool on) { return on; });
        const SensorSnapshot snapshot = sensorWorker_->snapshot();
        // Tracked before the full-load test, so the poll that ends the wait also counts towards
        // the peaks.
        warmupPeaks_.track(snapshot);
        if (TestSession::isFullLoad(anyUnitOn, snapshot.nePowerWatts, snapshot.gpuPowerWatts)) {
            break;
        }
        // A stop during the sleep has already cleared the preparation note. Without this test, the
        // call below could put it back.
        if (task.isCancelled()) {
            co_return;
        }
        noteFullLoadWait(waited);
    }
    if (task.isCancelled() || session != sessionNumber_) {
        co_return;
    }

    beginRecording();
    co_await task.sleep(nanoseconds(duration));
    // After a stop, finishTest() has already run from stopTest(), so only an undisturbed session
    // finishes itself as completed.
    if (!task.isCancelled() && session == sessionNumber_) {
        finishTest(true);
    }
}

// Called at every poll but acts at one only. With a delay of 1200 ms, for example, 1000 is too
// early, 1500 passes because 1500 - 500 lies below 1200, and 2000 is too late because 2000 - 500
// does not. The wait is the sum of the sleeps, not measured time.
void AppModel::noteFullLoadWait(std::chrono::milliseconds waited)
{
    // The platform is asked once, at the poll from which the note may show:
    // the wait polls without end.
    if (waited < TestSession::fullLoadNoteDelay || waited - kFullLoadPoll >= TestSession::fullLoadNoteDelay) {
        return;
    }
    platform::ProcessInfo* process = services_.platform.processInfo;
    // Without process information the work is taken as counted, so a missing service is not itself
    // reported as the cause.
    const bool counted = process == nullptr || process->samplerCountsEngineWork();
    if (const std::optional<QString> note = TestSession::fullLoadWaitNote(waited, counted)) {
        tests_.setPreparingNote(*note);
        log(
            QStringLiteral("Test: full load cannot come: the sampler does not count this process's GPU and Neural "
                           "Engine work"));
    }
}

void AppModel::endPreparation()
{
    tests_.setPreparing(false);
    tests_.setPreparingNote(QString());
}

// The step from preparing to running. Both start times get the same instant, so elapsed time and
// recording begin together, and the warm-up leaves only its peaks and, if one can be made, one
// synthetic sample.
void AppModel::beginRecording()
{
    endPreparation();
    tests_.setRunning(true);
    beginSleepActivity();
    sensorWorker_->setHighFrequency(true);
    const QDateTime start = now();
    recordingStartedAt_ = start;
    sessionStartedAt_ = start;
    // Cleared before the warm-up sample is added, because finishTest() expects that sample at the
    // front when it decides whether to drop it.
    recordedSamples_.clear();
    telemetry_.setLiveSystemDelta(std::nullopt);
    // One last look at the sensors, so that values since the final poll can still raise the peaks
    // used just below.
    warmupPeaks_.track(sensorWorker_->snapshot());
    if (auto warmup = TestSession::makeWarmupSample(sensorWorker_->snapshot(), warmupPeaks_, telemetry_.latestSample(),
                                                    start, stressController_->runningCPUWorkers())) {
        recordedSamples_.push_back(std::move(*warmup));
    }
    log(QStringLiteral("Test: recording started"));
}

// Runs the loads without recording. Whether the Neural Engine loaded is not looked at here:
// startAll() reports it, and a failure is logged while the test goes on with the other loads.
platform::Task AppModel::runPlainSession(platform::TaskContext task, std::uint64_t session, double duration)
{
    co_await neuralEnginePrepared(task, *stressController_);
    if (task.isCancelled()) {
        co_return;
    }
    co_await gpuPrepared(task, *stressController_);
    if (task.isCancelled()) {
        co_return;
    }
    const bool neuralEngineStarted = stressController_->startAll();
    log(QStringLiteral("Test: stress load started (NE: ") +
        (neuralEngineStarted ? QStringLiteral("ok") : QStringLiteral("failed")) + QStringLiteral(")"));
    // Set only now, so loading time counts neither as elapsed time nor towards the summary.
    sessionStartedAt_ = now();
    co_await task.sleep(nanoseconds(duration) + kPlainRunExtra);
    if (!task.isCancelled() && session == sessionNumber_) {
        finishTest(true);
    }
}

// Stops the loads and cancels the task before finishing, since finishTest() only lets go of the
// task handle. A test still in preparation ends here with no summary and no report.
void AppModel::stopTest()
{
    if (!tests_.isRunning() && !tests_.isPreparing()) {
        return;
    }
    log(QStringLiteral("Test: stopped by user"));
    stressController_->stopAll();
    sessionTask_.cancel();
    endPreparation();
    if (tests_.isRunning()) {
        finishTest(false);
    }
}

void AppModel::beginSleepActivity()
{
    // At most one activity is held at a time. A second begin would overwrite the token of the
    // first, which could then no longer be ended.
    if (sleepActivity_ || services_.displayAwake == nullptr) {
        return;
    }
    sleepActivity_ = services_.displayAwake->beginActivity(platform::ActivityOption::userInitiated |
                                                               platform::ActivityOption::idleDisplaySleepDisabled,
                                                           TestSession::activityReason);
}

void AppModel::endSleepActivity()
{
    // A token exists only if the service was there to give it, so the service needs no null test
    // below.
    if (!sleepActivity_) {
        return;
    }
    services_.displayAwake->endActivity(sleepActivity_);
    sleepActivity_.reset();
}

// The common end of both sessions, reached from the task when time is up or from stopTest(). The
// order matters: the samples are trimmed before the summary is made, the report needs that
// summary, and the start times are reset only after the report has read them.
void AppModel::finishTest(bool completed)
{
    if (isFinishing_) {
        return;
    }
    isFinishing_ = true;
    testCompleted_ = completed;
    log(QStringLiteral("Test: finishing (completed: ") + text(completed) + QStringLiteral(")"));
    stressController_->stopAll();
    sensorWorker_->setHighFrequency(false);
    tests_.setRunning(false);
    // Dropped, not cancelled: on a normal end the task is the caller itself.
    sessionTask_ = platform::TaskHandle();
    endSleepActivity();
    const QDateTime end = now();

    // Comes before the cut to length. For a 60 s test with the synthetic sample and 60 ticks,
    // dropping it leaves exactly 60. If it is kept, the 61 samples are cut to 60 and the newest
    // one goes.
    if (TestSession::decideWarmup(recordedSamples_) == TestSession::WarmupDecision::dropped) {
        recordedSamples_.erase(recordedSamples_.begin());
        log(QStringLiteral("Test: warm-up synthetic dropped (no peak gain — chip didn't throttle during ramp)"));
    }
    if (completed && recordedSamples_.size() > static_cast<std::size_t>(testLengthSeconds_)) {
        recordedSamples_.resize(static_cast<std::size_t>(testLengthSeconds_));
    }

    std::vector<MetricSample> liveSamples;
    // A plain run records nothing, so its summary comes from the live telemetry. Ticks without a
    // session start have an elapsed time of 0 and are left out.
    if (recordedSamples_.empty()) {
        std::ranges::copy_if(telemetry_.samples(), std::back_inserter(liveSamples),
                             [](const MetricSample& sample) { return sample.elapsedSeconds > 0; });
    }
    const std::vector<MetricSample>& summarised = recordedSamples_.empty() ? liveSamples : recordedSamples_;
    summary_ = TestSession::makeSummary(summarised, sessionStartedAt_, end, completed, testLengthSeconds_);

    if (isRecording_) {
        saveReport(testCompleted_);
    }
    sessionStartedAt_.reset();
    recordingStartedAt_.reset();
    isFinishing_ = false;
}

// Normalizes a copy of the samples, writes the run log, saves to the history and then shows the
// report. Nothing happens without samples, so a test stopped before its first one yields no
// report.
void AppModel::saveReport(bool completed)
{
    if (!isRecording_ || recordedSamples_.empty()) {
        return;
    }
    std::vector<MetricSample> repaired = SystemPowerNormalizer::normalize(recordedSamples_, services_.log);
    const QDateTime saveTime = now();
    ReportData report{
        .samples = repaired,
        .summary = summary_.value_or(SessionSummary{}),
        .profile = systemMonitor_.profile(),
        .startedAt = sessionStartedAt_.value_or(saveTime),
        .endedAt = saveTime,
        .completed = completed,
        .testID = std::nullopt,
        .sensorInfo = sensorWorker_->sensorInfo(),
    };
    services_.historyStore.writeRunLog(report, repaired);
    // A failed save does not lose the result: the report is still shown, only without a test ID.
    if (const auto saved = services_.historyStore.save(report)) {
        report.testID = saved->testID;
        log(QStringLiteral("Test: saved report to ") + QString::fromStdString(saved->file.filename().string()) +
            QStringLiteral(" (") + NumberFormat::integer(static_cast<std::int64_t>(repaired.size())) +
            QStringLiteral(" samples, ") + NumberFormat::fixed(report.summary.durationSeconds, 0) +
            QStringLiteral("s, id: ") + saved->testID.left(12) + QStringLiteral("...)"));
    }
    report_.setReportData(std::move(report));
    // Also needed by the next plain run, because finishTest() turns to the live samples only when
    // this list is empty.
    recordedSamples_.clear();
    report_.setShowReport(true);
    // Recording stays on after a saved report, so the next start records again unless it is
    // switched off.
    isRecording_ = true;
}
