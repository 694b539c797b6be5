#pragma once

// SensorProbe: the guided sensor measurement a user sends when the chip has
// no sensor profile or its sensors leave gaps. 5 s at rest, 20 s with the
// CPU under load, 20 s with the GPU under load; at the end of each phase it
// captures every SMC temperature and power key and the raw powermetrics
// sample, which the sensor dump prints side by side.
//
// It lives on the GUI thread and runs as one task on the injected scheduler
// (virtual time in tests). Before measuring it makes sure privileged
// telemetry is available (which may show the administrator prompt) and
// starts the session's sensor worker, both through the session's
// diagnostics face. Its load is its own: a new load
// generator per phase from the factory it is given (the real stress
// controller in the application), independent of the model's test.
//
// Every run has a number: a run that was cancelled, or replaced by a newer
// one, writes nothing to the probe afterwards (no state, no source, no
// capture, no log line). While a run is under way the session is told, so
// it refuses to start a stress test.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "common/LogSink.h"
#include "Platform/Scheduler.h"
#include "Platform/Task.h"

class SMCReader;
class SensorDiagnostics;
class StressLoad;

class SensorProbe final : public QObject {
    Q_OBJECT

public:
    enum class Phase { idle, cpu, gpu };

    static constexpr std::array<Phase, 3> allPhases{Phase::idle, Phase::cpu, Phase::gpu};
    static QString rawValue(Phase phase);
    // Exactly "idle", "cpu" or "gpu"; nothing for any other text.
    static std::optional<Phase> phaseFromRawValue(const QString& raw);
    static QString title(Phase phase);
    static int seconds(Phase phase);
    // The sum of the phases' seconds: 45.
    static int totalSeconds();

    struct State {
        enum class Kind { ready, authorizing, measuring, done, cancelled };
        Kind kind = Kind::ready;
        Phase phase = Phase::idle;  // while measuring
        int remaining = 0;          // while measuring: whole seconds left in the phase

        static State ready() { return {}; }
        static State authorizing() { return {Kind::authorizing}; }
        static State measuring(Phase phase, int remaining) { return {Kind::measuring, phase, remaining}; }
        static State done() { return {Kind::done}; }
        static State cancelled() { return {Kind::cancelled}; }

        bool isUnderWay() const { return kind == Kind::measuring || kind == Kind::authorizing; }
        // Equal cases, and for measuring equal phases and remaining seconds.
        friend bool operator==(const State& a, const State& b)
        {
            if (a.kind != b.kind) {
                return false;
            }
            return a.kind != Kind::measuring || (a.phase == b.phase && a.remaining == b.remaining);
        }
    };

    struct Capture {
        Phase phase = Phase::idle;
        std::map<QString, double> temperatures;  // SMC key to °C
        std::map<QString, double> power;         // SMC key to value
        std::optional<QVariantMap> rawDict;      // the worker's raw powermetrics sample
    };

    // A new load generator for one phase.
    using LoadFactory = std::function<std::unique_ptr<StressLoad>()>;

    struct Services {
        platform::Scheduler* scheduler = nullptr;
        LoadFactory makeLoad;
        LogSink log;
    };

    explicit SensorProbe(Services services, QObject* parent = nullptr);
    // Stops a run under way as cancel() does, without the state change.
    ~SensorProbe() override;

    SensorProbe(const SensorProbe&) = delete;
    SensorProbe& operator=(const SensorProbe&) = delete;

    const State& state() const { return state_; }
    const std::vector<Capture>& captures() const { return captures_; }
    const QString& powermetricsSource() const { return powermetricsSource_; }
    bool hasTask() const { return task_.isValid(); }
    bool hasLoad() const { return stress_ != nullptr; }

    // Nothing while a run is under way. Otherwise empties the captures and
    // starts a new run on the scheduler (its first steps change the state).
    // The session must outlive the run.
    void start(SensorDiagnostics& session);
    // Ends the run under way and its load at once; the captures and the
    // source stay. The state becomes cancelled in every case.
    void cancel();

    // The capture of this moment: the SMC listings of the reader (empty
    // without one) and the worker's raw sample.
    static Capture capture(Phase phase, const SensorDiagnostics& session, SMCReader* reader);

signals:
    void stateChanged();
    void capturesChanged();

private:
    platform::Task run(platform::TaskContext task, std::uint64_t generation, SensorDiagnostics* session);
    // Takes the session's powermetrics source and logs the start.
    void announceStart(const SensorDiagnostics& session);
    // A new load for the phase, started on the CPU or the GPU as the phase says.
    void startLoad(Phase phase);
    // The phase's capture, then its load stopped.
    void endPhase(Phase phase, const SensorDiagnostics& session);
    void setState(State state);
    void stopLoad();
    void endRun();

    Services services_;
    State state_;
    std::vector<Capture> captures_;
    QString powermetricsSource_ = QStringLiteral("none");
    std::unique_ptr<StressLoad> stress_;
    platform::TaskHandle task_;
    SensorDiagnostics* runSession_ = nullptr;  // the session of the run under way
    std::uint64_t generation_ = 0;             // the number of the newest run
};
