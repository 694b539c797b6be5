/*
 * Runs a timed sensor measurement as one coroutine: start() clears old captures, takes a new run
 * number and launches run(), which gets telemetry going and then walks the phases in order. Each
 * phase starts its load, counts down through setState() and ends in endPhase(), which stores a
 * capture. Listeners read the state and the captures after the signals. Because the coroutine
 * suspends at its waits, cancel() can come in between, so the run number and the task's cancelled
 * flag are checked before the run touches the probe again.
 */
#include "diagnostics/SensorProbe.h"

#include "common/NumberFormat.h"
#include "sampling/SMCReader.h"
#include "session/faces/SensorDiagnostics.h"
#include "session/ports/StressLoad.h"

namespace {

// One tick is both the polling interval for the first sample and the countdown step, so the counts
// read as seconds while it stays at one second.
constexpr auto kTick = std::chrono::seconds(1);
// The longest wait for the first privileged sample: one check a second.
constexpr int kFirstSampleChecks = 15;

}  // namespace

QString SensorProbe::rawValue(Phase phase)
{
    switch (phase) {
    case Phase::idle: return QStringLiteral("idle");
    case Phase::cpu: return QStringLiteral("cpu");
    case Phase::gpu: return QStringLiteral("gpu");
    }
    return {};
}

std::optional<SensorProbe::Phase> SensorProbe::phaseFromRawValue(const QString& raw)
{
    for (Phase phase : allPhases) {
        if (rawValue(phase) == raw) {
            return phase;
        }
    }
    return std::nullopt;
}

QString SensorProbe::title(Phase phase)
{
    switch (phase) {
    case Phase::idle: return QStringLiteral("At rest");
    case Phase::cpu: return QStringLiteral("CPU load");
    case Phase::gpu: return QStringLiteral("GPU load");
    }
    return {};
}

int SensorProbe::seconds(Phase phase)
{
    // These lengths feed the countdown, the progress bar and the introduction text; the total is 5
    // + 20 + 20 = 45.
    return phase == Phase::idle ? 5 : 20;
}

int SensorProbe::totalSeconds()
{
    int total = 0;
    for (Phase phase : allPhases) {
        total += seconds(phase);
    }
    return total;
}

SensorProbe::SensorProbe(Services services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
{}

SensorProbe::~SensorProbe()
{
    task_ = platform::TaskHandle();
    stopLoad();
    endRun();
}

void SensorProbe::start(SensorDiagnostics& session)
{
    if (task_.isValid()) {
        return;
    }
    if (!captures_.empty()) {
        captures_.clear();
        emit capturesChanged();
    }
    const std::uint64_t generation = ++generation_;
    runSession_ = &session;
    session.setSensorProbeMeasuring(true);
    SensorDiagnostics* sessionPointer = &session;
    task_ = platform::TaskHandle::start(*services_.scheduler,
                                        [this, generation, sessionPointer](platform::TaskContext task) {
                                            return run(std::move(task), generation, sessionPointer);
                                        });
}

void SensorProbe::cancel()
{
    if (task_.isValid()) {
        task_.cancel();
        // A suspended run is destroyed here; none of it runs any more.
        task_ = platform::TaskHandle();
    }
    ++generation_;  // whatever still belongs to the old run is stale now
    stopLoad();
    endRun();
    setState(State::cancelled());
}

SensorProbe::Capture SensorProbe::capture(Phase phase, const SensorDiagnostics& session, SMCReader* reader)
{
    Capture result{.phase = phase};
    if (reader != nullptr) {
        // emplace keeps the first value of a key listed twice.
        for (const auto& entry : reader->allTemperatures()) {
            result.temperatures.emplace(entry.key, entry.value);
        }
        for (const auto& entry : reader->allPowerKeys()) {
            result.power.emplace(entry.key, entry.value);
        }
    }
    result.rawDict = session.sensorSnapshot().rawDict;
    return result;
}

platform::Task SensorProbe::run(platform::TaskContext task, std::uint64_t generation, SensorDiagnostics* session)
{
    // The run acts on the probe only while it is the newest one and not cancelled.
    const auto current = [this, &task, generation] { return generation == generation_ && !task.isCancelled(); };

    session->startSensorWorker();
    setState(State::authorizing());

    if (!session->sensorSnapshot().rawDict) {
        const bool available = co_await task.result<bool>(
            [session](std::function<void(bool)> done) { session->ensureTelemetryForReport(std::move(done)); });
        if (!current()) {
            co_return;
        }
        // Without telemetry the wait is skipped and the run still measures, with captures that may
        // lack a raw sample. With it, up to 15 checks are made, the first at once, so the wait
        // lasts about 15 seconds at most.
        if (available) {
            for (int check = 0; check < kFirstSampleChecks; ++check) {
                if (session->sensorSnapshot().rawDict || task.isCancelled()) {
                    break;
                }
                co_await task.sleep(kTick);
            }
        }
    }
    if (!current()) {
        co_return;
    }

    announceStart(*session);

    for (Phase phase : allPhases) {
        startLoad(phase);
        // A 20-second phase announces 20 down to 1; 0 is not announced, because the next phase or
        // done follows at once.
        for (int remaining = seconds(phase); remaining > 0; --remaining) {
            setState(State::measuring(phase, remaining));
            co_await task.sleep(kTick);
            if (!current()) {
                stopLoad();
                co_return;
            }
        }
        endPhase(phase, *session);
    }

    services_.log(QStringLiteral("SensorProbe: done (") +
                  NumberFormat::integer(static_cast<std::int64_t>(captures_.size())) + QStringLiteral(" phases)"));
    // The handle is cleared and the session told before done is announced, so a listener reacting
    // to that signal finds no run under way.
    task_ = platform::TaskHandle();  // the run goes on to its end
    endRun();
    setState(State::done());
}

void SensorProbe::announceStart(const SensorDiagnostics& session)
{
    const QString source = session.sensorSnapshot().source;
    if (powermetricsSource_ != source) {
        powermetricsSource_ = source;
    }
    services_.log(QStringLiteral("SensorProbe: starting (powermetrics: ") + powermetricsSource_ + QStringLiteral(")"));
}

void SensorProbe::startLoad(Phase phase)
{
    // At rest a generator is made too but not started. With no factory, or when it gives nothing,
    // the phase still lasts its full time without load.
    stress_ = services_.makeLoad ? services_.makeLoad() : nullptr;
    if (!stress_) {
        return;
    }
    if (phase == Phase::cpu) {
        stress_->startCPU();
    } else if (phase == Phase::gpu) {
        stress_->startGPU();
    }
}

void SensorProbe::endPhase(Phase phase, const SensorDiagnostics& session)
{
    const std::shared_ptr<SMCReader> reader = session.smcReader();
    // The capture is taken while the load still runs, so the readings belong to the loaded state.
    // The local shared pointer keeps the reader alive meanwhile.
    captures_.push_back(capture(phase, session, reader.get()));
    emit capturesChanged();
    stopLoad();
}

void SensorProbe::setState(State state)
{
    if (state_ == state) {
        return;
    }
    state_ = state;
    emit stateChanged();
}

void SensorProbe::stopLoad()
{
    if (stress_) {
        stress_->stopAll();
        stress_.reset();
    }
}

void SensorProbe::endRun()
{
    // The cleared pointer makes a second call do nothing, so cancel() and the destructor may call
    // this with no run under way.
    if (runSession_ != nullptr) {
        runSession_->setSensorProbeMeasuring(false);
        runSession_ = nullptr;
    }
}
