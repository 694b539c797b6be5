// The sensor probe on virtual time with the model's fakes: the phases in
// order with their one-second steps, the wait for the first privileged
// sample, cancelling during authorization and during a phase, stale runs, and
// the model refusing a stress test while the probe measures.

#include <QStringList>

#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "diagnostics/SensorProbe.h"
#include "../session/AppModelRig.h"
#include "QStringPrinter.h"

namespace {

using Phase = SensorProbe::Phase;
using State = SensorProbe::State;
using namespace std::chrono_literals;

// A load generator per phase that writes its calls into one shared list,
// numbered by the generator ("1:startCPU").
class ProbeLoads {
public:
    // The returned function and each load it makes point back to this object, so it must outlive
    // them. The fixture declares its ProbeLoads before the probe for that reason.
    SensorProbe::LoadFactory factory()
    {
        return [this] {
            // The number is raised before use, so the first load is 1. A probe run that makes one
            // load per phase gives 1 to idle, 2 to cpu and 3 to gpu.
            auto load = std::make_unique<NumberedLoad>(*this, ++made);
            return std::unique_ptr<StressLoad>(std::move(load));
        };
    }

    QStringList calls;
    int made = 0;
    // Loads that were started and not yet stopped. It returns to 0 when each started load has had
    // its stopAll, which is how the tests notice a load left running.
    int running = 0;

private:
    class NumberedLoad final : public StressLoad {
    public:
        NumberedLoad(ProbeLoads& owner, int number)
            : owner_(owner)
            , number_(number)
        {}
        // Answers within the call and with false, so no test here has to wait for a preparation to
        // finish.
        void prepareNeuralEngine(std::function<void(bool)> done) override
        {
            note("prepareNeuralEngine");
            done(false);
        }
        void prepareGPU(std::function<void()> done) override
        {
            note("prepareGPU");
            done();
        }
        void startNeuralEngine() override { note("startNeuralEngine"); }
        void startGPU() override { start("startGPU"); }
        void startCPU() override { start("startCPU"); }
        // The comma operator records the call and then returns false. The running count is left
        // alone, as it is for startNeuralEngine.
        bool startAll() override { return note("startAll"), false; }
        void stopAll() override
        {
            note("stopAll");
            // Each stopAll is recorded, but the count drops only if this load was started. The
            // idle load gets a stopAll without a start, and without this check the count would go
            // to -1.
            if (running_) {
                running_ = false;
                --owner_.running;
            }
        }
        int runningCPUWorkers() const override { return 0; }
        std::optional<std::uint64_t> neCompletedInferences() const override { return std::nullopt; }

    private:
        // Counts one unit for this load. It expects at most one start per load, because stopAll
        // takes off one however many were added.
        void start(const char* call)
        {
            note(call);
            running_ = true;
            ++owner_.running;
        }
        void note(const char* call)
        {
            owner_.calls.append(QString::number(number_) + QStringLiteral(":") + QLatin1String(call));
        }
        ProbeLoads& owner_;
        int number_;
        bool running_ = false;
    };
};

// Turns a state into the short text the tests compare, for example "idle 5" for the idle phase
// with five seconds left. Only a measuring state carries a phase and a countdown, so only that
// case reads them.
QString describe(const State& s)
{
    switch (s.kind) {
    case State::Kind::ready: return QStringLiteral("ready");
    case State::Kind::authorizing: return QStringLiteral("authorizing");
    case State::Kind::done: return QStringLiteral("done");
    case State::Kind::cancelled: return QStringLiteral("cancelled");
    case State::Kind::measuring:
        return SensorProbe::rawValue(s.phase) + QStringLiteral(" ") + QString::number(s.remaining);
    }
    return {};
}

// Puts the probe, the model's rig and the recording loads on one virtual clock. The probe is
// declared after the rig and the loads because its initialiser takes their addresses, and members
// are destroyed in reverse order, so the probe goes first. Each state change is recorded as text
// together with its virtual time.
class SensorProbeTest : public ::testing::Test {
protected:
    SensorProbeTest()
    {
        model = &rig.make();
        // Both lists grow in the same call, so the last entry of one belongs to the last entry of
        // the other.
        QObject::connect(&probe, &SensorProbe::stateChanged, [this] {
            states.append(describe(probe.state()));
            stateTimes.push_back(rig.scheduler.elapsed());
        });
    }

    // The raw dictionary must not be empty, since it stands for a privileged sample that has
    // arrived. The source is the text the probe later reports as its powermetrics source.
    SensorSnapshot withSample(const QString& source = QStringLiteral("daemon"))
    {
        SensorSnapshot snapshot;
        snapshot.rawDict = QVariantMap{{QStringLiteral("is_delta"), true}};
        snapshot.source = source;
        return snapshot;
    }

    QStringList probeLogLines() const { return rig.linesStartingWith(QStringLiteral("SensorProbe:")); }

    AppModelRig rig;
    AppModel* model = nullptr;
    ProbeLoads loads;
    SensorProbe probe{{.scheduler = &rig.scheduler, .makeLoad = loads.factory(), .log = [this](const QString& line) {
                           rig.logLines.append(line);
                       }}};
    QStringList states;
    std::vector<std::chrono::nanoseconds> stateTimes;
};

// Lists the states one phase should go through, down to 1 and without a 0: countdown("idle", 5)
// gives "idle 5" to "idle 1". The next phase takes the place of the zero step.
QStringList countdown(const char* phase, int from)
{
    QStringList steps;
    for (int remaining = from; remaining >= 1; --remaining) {
        steps.append(QString::fromLatin1(phase) + QStringLiteral(" ") + QString::number(remaining));
    }
    return steps;
}

TEST_F(SensorProbeTest, RunsThePhasesInOrderAfterTheFirstSampleArrives)
{
    probe.start(*model);
    // The model counts as busy as soon as start returns, before the scheduler has run anything.
    EXPECT_TRUE(model->isSensorProbeMeasuring());
    rig.scheduler.runPending();
    EXPECT_EQ(rig.worker->starts, 1);
    EXPECT_EQ(rig.access->reportRequests, 1);
    EXPECT_EQ(describe(probe.state()), QStringLiteral("authorizing"));

    // The first sample arrives after 2.5 s: the check at 3 s finds it and the
    // first phase starts at once.
    rig.scheduler.advance(2500ms);
    // The sample is set between two checks on purpose. If the probe reacted to the sample itself,
    // the phase would begin at 2.5 s and not at 3 s.
    rig.worker->setSnapshot(withSample(QStringLiteral("direct")));
    rig.scheduler.advance(500ms);
    EXPECT_EQ(describe(probe.state()), QStringLiteral("idle 5"));
    EXPECT_EQ(stateTimes.back(), 3s);
    EXPECT_EQ(probe.powermetricsSource(), QStringLiteral("direct"));

    rig.scheduler.advance(45s);
    QStringList expected{QStringLiteral("authorizing")};
    // That makes 47 states: one for authorizing, 5 + 20 + 20 countdown steps and one for done.
    expected << countdown("idle", 5) << countdown("cpu", 20) << countdown("gpu", 20) << QStringLiteral("done");
    EXPECT_EQ(states, expected);
    // The wait took 3 s and the phases 45 s, so the end falls on 48 s. The time spent waiting is
    // not taken from the phases.
    EXPECT_EQ(stateTimes.back(), 48s);

    ASSERT_EQ(probe.captures().size(), 3U);
    EXPECT_EQ(probe.captures()[0].phase, Phase::idle);
    EXPECT_EQ(probe.captures()[1].phase, Phase::cpu);
    EXPECT_EQ(probe.captures()[2].phase, Phase::gpu);
    EXPECT_TRUE(probe.captures()[1].rawDict);
    EXPECT_TRUE(probe.captures()[1].temperatures.empty());  // no SMC reader
    // One load per phase, one unit each, stopped before the next starts.
    EXPECT_EQ(loads.calls,
              QStringList({QStringLiteral("1:stopAll"), QStringLiteral("2:startCPU"), QStringLiteral("2:stopAll"),
                           QStringLiteral("3:startGPU"), QStringLiteral("3:stopAll")}));
    EXPECT_EQ(loads.running, 0);
    EXPECT_EQ(probeLogLines(), QStringList({QStringLiteral("SensorProbe: starting (powermetrics: direct)"),
                                            QStringLiteral("SensorProbe: done (3 phases)")}));
    EXPECT_FALSE(probe.hasTask());
    EXPECT_FALSE(model->isSensorProbeMeasuring());
    EXPECT_EQ(SensorProbe::totalSeconds(), 45);
}

TEST_F(SensorProbeTest, WithASampleAlreadyThereItNeitherAsksNorWaits)
{
    rig.worker->setSnapshot(withSample());
    probe.start(*model);
    rig.scheduler.runPending();
    EXPECT_EQ(rig.access->reportRequests, 0);
    EXPECT_EQ(describe(probe.state()), QStringLiteral("idle 5"));
    // Virtual time has not moved, so the first phase began without a single one-second check.
    EXPECT_EQ(rig.scheduler.elapsed(), 0ns);
    // A second start while running changes nothing.
    probe.start(*model);
    rig.scheduler.advance(45s);
    EXPECT_EQ(describe(probe.state()), QStringLiteral("done"));
    EXPECT_EQ(probe.captures().size(), 3U);
}

TEST_F(SensorProbeTest, WithoutPrivilegedTelemetryItMeasuresAtOnceAndSaysNone)
{
    // The fake refuses the request at once. The probe then skips the wait, as no sample can be
    // expected, and measures without one.
    rig.access->reportAnswer = false;
    probe.start(*model);
    rig.scheduler.runPending();
    EXPECT_EQ(describe(probe.state()), QStringLiteral("idle 5"));
    EXPECT_EQ(rig.scheduler.elapsed(), 0ns);
    rig.scheduler.advance(45s);
    EXPECT_EQ(describe(probe.state()), QStringLiteral("done"));
    EXPECT_EQ(probe.powermetricsSource(), QStringLiteral("none"));
    EXPECT_FALSE(probe.captures()[0].rawDict);

    // The wait for a first sample gives up after 15 checks.
    rig.access->reportAnswer = true;
    states.clear();
    probe.start(*model);
    // The checks are one second apart, so after 14 s one is still to come. The fifteenth, at 15 s,
    // finds no sample and the idle phase starts anyway.
    rig.scheduler.advance(14s);
    EXPECT_EQ(describe(probe.state()), QStringLiteral("authorizing"));
    rig.scheduler.advance(1s);
    EXPECT_EQ(describe(probe.state()), QStringLiteral("idle 5"));
}

TEST_F(SensorProbeTest, CancelDuringAuthorizationLeavesTheOldRunSilent)
{
    // With no answer set, the rig keeps the callback in pendingReports, so the test can answer the
    // prompt later, after the cancel.
    rig.access->reportAnswer = std::nullopt;
    probe.start(*model);
    rig.scheduler.runPending();
    ASSERT_EQ(rig.access->pendingReports.size(), 1U);

    probe.cancel();
    EXPECT_EQ(describe(probe.state()), QStringLiteral("cancelled"));
    EXPECT_FALSE(model->isSensorProbeMeasuring());

    // A new run starts while the old one's prompt is still up.
    rig.worker->setSnapshot(withSample(QStringLiteral("daemon")));
    probe.start(*model);
    rig.scheduler.advance(2s);
    // The sample was already there, so the new run started idle at once: 5 s less the 2 s advanced
    // leaves 3.
    EXPECT_EQ(describe(probe.state()), QStringLiteral("idle 3"));

    // The old prompt is answered: the old run writes nothing.
    rig.worker->setSnapshot(withSample(QStringLiteral("direct")));
    rig.access->pendingReports.front()(true);
    rig.scheduler.advance(500ms);
    EXPECT_EQ(probe.powermetricsSource(), QStringLiteral("daemon"));
    EXPECT_EQ(probeLogLines(), QStringList({QStringLiteral("SensorProbe: starting (powermetrics: daemon)")}));
    rig.scheduler.advance(45s);
    EXPECT_EQ(describe(probe.state()), QStringLiteral("done"));
    // The three loads belong to the new run. The cancelled one never reached a phase and so made
    // none.
    EXPECT_EQ(loads.made, 3);
}

TEST_F(SensorProbeTest, CancelDuringAPhaseStopsItsLoadAndKeepsTheCaptures)
{
    rig.worker->setSnapshot(withSample());
    probe.start(*model);
    // The 5 s use up the idle phase and the other 3 s fall into the cpu phase, which leaves 20 - 3
    // = 17.
    rig.scheduler.advance(5s + 3s);
    EXPECT_EQ(describe(probe.state()), QStringLiteral("cpu 17"));
    EXPECT_EQ(loads.running, 1);

    probe.cancel();
    EXPECT_EQ(loads.running, 0);
    EXPECT_EQ(loads.calls.last(), QStringLiteral("2:stopAll"));
    EXPECT_EQ(describe(probe.state()), QStringLiteral("cancelled"));
    // A capture is kept only for a phase that ran to its end, so the interrupted cpu phase leaves
    // none.
    ASSERT_EQ(probe.captures().size(), 1U);
    EXPECT_EQ(probe.captures()[0].phase, Phase::idle);
    EXPECT_FALSE(probe.hasLoad());

    const auto before = states.size();
    // Longer than a whole run of 45 s, so any step still scheduled by the cancelled run would come
    // due here and change the counts.
    rig.scheduler.advance(60s);
    EXPECT_EQ(states.size(), before);
    EXPECT_EQ(probe.captures().size(), 1U);
    EXPECT_EQ(probeLogLines().size(), 1);  // the starting line only

    // A new run begins with empty captures.
    probe.start(*model);
    EXPECT_TRUE(probe.captures().empty());
}

// A cancel with no run under way still reports one state change, but makes no load and does not
// start the worker.
TEST_F(SensorProbeTest, CancelWhenReadyOnlySetsCancelled)
{
    probe.cancel();
    EXPECT_EQ(states, QStringList({QStringLiteral("cancelled")}));
    EXPECT_EQ(loads.made, 0);
    EXPECT_EQ(rig.worker->starts, 0);
}

TEST_F(SensorProbeTest, TheModelRefusesATestWhileTheProbeMeasuresAndSaysSoUntilTheRunEnds)
{
    rig.worker->setSnapshot(withSample());
    // The two ways a run can end. Both go through the same probe, so the second round also shows
    // that it can start again after a cancel.
    const std::pair<const char*, std::function<void()>> endings[] = {
        {"cancelled", [this] { probe.cancel(); }},
        {"finished", [this] { rig.scheduler.advance(45s); }},
    };
    for (const auto& [ending, end] : endings) {
        SCOPED_TRACE(ending);
        probe.start(*model);
        rig.scheduler.advance(2s);
        model->startTest();
        EXPECT_FALSE(model->tests().isPreparing());
        EXPECT_FALSE(model->tests().isRunning());
        EXPECT_EQ(model->tests().statusMessage(), AppModel::sensorProbeBusyMessage());
        // This is the model's own load, not one of the probe's, so an empty list means the refused
        // test never touched it.
        EXPECT_TRUE(rig.load->calls.isEmpty());

        end();
        EXPECT_FALSE(model->isSensorProbeMeasuring());
        EXPECT_EQ(model->tests().statusMessage(), AppModel::idleStatusMessage()) << "the refusal ends with the run";
    }
    // With no run under way the same call is accepted, which shows that the refusal came from the
    // probe and not from the rig.
    model->startTest();
    EXPECT_TRUE(model->tests().isPreparing());
}

TEST(SensorProbePhase, RawValuesTitlesAndSeconds)
{
    EXPECT_EQ(SensorProbe::phaseFromRawValue(QStringLiteral("idle")), Phase::idle);
    EXPECT_EQ(SensorProbe::phaseFromRawValue(QStringLiteral("cpu")), Phase::cpu);
    EXPECT_EQ(SensorProbe::phaseFromRawValue(QStringLiteral("gpu")), Phase::gpu);
    // The match is case-sensitive. A text that names no phase, such as the empty one, gives an
    // empty optional and not a default phase.
    EXPECT_FALSE(SensorProbe::phaseFromRawValue(QStringLiteral("CPU")));
    EXPECT_FALSE(SensorProbe::phaseFromRawValue(QString()));
    EXPECT_EQ(SensorProbe::title(Phase::cpu), QStringLiteral("CPU load"));
    EXPECT_EQ(SensorProbe::seconds(Phase::idle) + SensorProbe::seconds(Phase::gpu), 25);
    EXPECT_EQ(State::measuring(Phase::cpu, 3), State::measuring(Phase::cpu, 3));
    // The seconds are equal here, so the phase alone must make two measuring states differ.
    EXPECT_NE(State::measuring(Phase::cpu, 3), State::measuring(Phase::gpu, 3));
}

}  // namespace
