// Privileged sensor access in the application model: applied states, the
// approval polling, the refresh, set-up results that arrive out of order,
// the running test's status texts and the Login Items pane.

#include <gtest/gtest.h>

#include "AppModelRig.h"
#include "QStringPrinter.h"

using telemox::SensorAccessState;

using namespace std::chrono_literals;

namespace {

// Drives an application model over fakes, where scheduler time moves only when a test advances it
// and a sensor set-up stays pending until the test answers it. A test applies a state or starts
// monitoring, advances the clock so that a poll or loop comes due, answers a pending set-up and
// then settles, because the model takes the answer in only when the scheduler runs. It then reads
// the outcome from the model's state, the pending list and the log lines. The rig is shared by the
// fixture's helpers and the test body, so counts of log lines add up over a whole test.
class AppModelAccess : public ::testing::Test {
protected:
    // The model has to exist before a test body runs, since model() dereferences the rig's pointer
    // without a check.
    AppModelAccess() { rig.make(); }

    AppModel& model() { return *rig.model; }
    // Call this after answering a set-up and before reading the state, and after a refresh before
    // looking at the pending list; without it the work is still queued.
    void settle() { rig.scheduler.runPending(); }
    // The count is cumulative: a timer that was stopped and started again would give 2 for
    // "started", which is how the tests tell one lasting timer from a restarted one.
    int pollingLines(const char* which) const
    {
        return int(rig.linesStartingWith(QStringLiteral("Approval polling: ") + QLatin1String(which)).size());
    }

    // The assertion at the end returns from this helper only, so a caller carries on even if no
    // test got under way. The snapshot it leaves in place has a GPU power and no other figure set,
    // which matters to the status texts checked later.
    void runATest()
    {
        model().startMonitoring();
        rig.worker->setSnapshot(SensorSnapshot{});
        rig.setNeuralEngineUnitOn(true);
        SensorSnapshot gpuOnly;
        gpuOnly.gpuPowerWatts = 5;
        rig.worker->setSnapshot(gpuOnly);
        model().startTest();
        rig.scheduler.advance(500ms);
        ASSERT_TRUE(model().tests().isRunning());
    }

    // GoogleTest builds a new fixture for each test, so the log, the pending set-ups and the
    // scheduler's time start afresh.
    AppModelRig rig;
};

}  // namespace

TEST_F(AppModelAccess, RequiresApprovalStartsOnePollingTimerAndOtherStatesStopIt)
{
    model().applySensorAccessState(SensorAccessState::ready());
    EXPECT_EQ(pollingLines("stopped"), 0) << "no timer, nothing to say";
    model().applySensorAccessState(SensorAccessState::requiresApproval());
    // Applying the state a second time must neither add a timer nor restart the first; the single
    // "started" line shows it.
    model().applySensorAccessState(SensorAccessState::requiresApproval());
    EXPECT_TRUE(AppModelTestAccess::hasApprovalPolling(model()));
    EXPECT_EQ(pollingLines("started"), 1);

    rig.scheduler.advance(1499ms);
    EXPECT_TRUE(rig.access->pending.empty()) << "the first poll comes 1.5 s after the start";
    // 1499 ms plus 1 ms reaches the 1.5 s interval exactly, which pins the first poll to that
    // moment and not merely to some time before it.
    rig.scheduler.advance(1ms);
    ASSERT_EQ(rig.access->pending.size(), 1u);
    rig.access->answerOldest(SensorAccessState::requiresApproval());
    settle();
    EXPECT_TRUE(AppModelTestAccess::hasApprovalPolling(model())) << "the same answer changes nothing";
    EXPECT_EQ(pollingLines("started"), 1);

    // The timer repeats: a full interval after the first poll another set-up is pending, although
    // the first answer changed nothing.
    rig.scheduler.advance(1500ms);
    ASSERT_EQ(rig.access->pending.size(), 1u);
    rig.access->answerOldest(SensorAccessState::ready());
    settle();
    EXPECT_EQ(model().access().sensorAccessState(), SensorAccessState::ready());
    EXPECT_FALSE(AppModelTestAccess::hasApprovalPolling(model()));
    EXPECT_EQ(pollingLines("stopped"), 1);
    // Ten seconds leave room for six more intervals of 1.5 s, so a timer that had survived would
    // show up as a pending set-up.
    rig.scheduler.advance(10s);
    EXPECT_TRUE(rig.access->pending.empty());
}

TEST_F(AppModelAccess, APollThatFindsAnotherStateStopsThePolling)
{
    model().applySensorAccessState(SensorAccessState::requiresApproval());
    model().requestSensorAccess();  // writes standby directly
    EXPECT_EQ(model().access().sensorAccessState(), SensorAccessState::standby());
    // The direct write to standby does not go through the step that stops the timer, so the timer
    // outlives the state it was started for until its next tick.
    EXPECT_TRUE(AppModelTestAccess::hasApprovalPolling(model()));
    rig.scheduler.advance(1500ms);
    EXPECT_FALSE(AppModelTestAccess::hasApprovalPolling(model()));
    ASSERT_EQ(rig.access->pending.size(), 1u);
    // The kind shows that the one pending entry belongs to the user's request: the tick ended the
    // polling without beginning a set-up of its own.
    EXPECT_EQ(rig.access->pending.front().kind, FakeSensorAccess::Pending::request);
    rig.access->answerOldest(SensorAccessState::ready());
    settle();
    EXPECT_EQ(model().access().sensorAccessState(), SensorAccessState::ready());
}

TEST_F(AppModelAccess, RefreshRunsTheSetUpOnlyWhileApprovalIsAwaited)
{
    for (const auto& state :
         {SensorAccessState::standby(), SensorAccessState::ready(), SensorAccessState::unavailable("no")}) {
        model().applySensorAccessState(state);
        model().refreshSensorAccessIfNeeded();
        settle();
        EXPECT_TRUE(rig.access->pending.empty()) << state.description();
    }
    model().applySensorAccessState(SensorAccessState::requiresApproval());
    model().refreshSensorAccessIfNeeded();
    settle();
    // The clock has not been advanced here, so this set-up comes from the refresh and not from a
    // poll.
    ASSERT_EQ(rig.access->pending.size(), 1u);
    rig.access->answerOldest(SensorAccessState::requiresApproval());
    settle();
    EXPECT_EQ(pollingLines("started"), 1) << "applied again, still one timer";
}

TEST_F(AppModelAccess, AnOlderSetUpThatAnswersLateNeverTakesTheStateBack)
{
    model().applySensorAccessState(SensorAccessState::requiresApproval());
    model().refreshSensorAccessIfNeeded();  // first set-up
    settle();
    rig.scheduler.advance(1500ms);  // a poll: the second set-up
    ASSERT_EQ(rig.access->pending.size(), 2u);

    // The index follows the order of the set-ups: 1 is the poll's, the newer one, and it is
    // answered first. The older one stays at index 0 and is answered next, when its
    // requiresApproval must be dropped, or the state would fall back and polling would start
    // again.
    rig.access->answer(1, SensorAccessState::ready());
    settle();
    EXPECT_EQ(model().access().sensorAccessState(), SensorAccessState::ready());
    rig.access->answer(0, SensorAccessState::requiresApproval());
    settle();
    EXPECT_EQ(model().access().sensorAccessState(), SensorAccessState::ready());
    EXPECT_FALSE(AppModelTestAccess::hasApprovalPolling(model()));

    // In order, each answer is applied.
    model().applySensorAccessState(SensorAccessState::requiresApproval());
    // A set-up begun after the late answer is still accepted, so the rule rejects answers that
    // have been overtaken, not whatever follows one.
    model().refreshSensorAccessIfNeeded();
    settle();
    rig.access->answerOldest(SensorAccessState::unavailable("Daemon gone."));
    settle();
    EXPECT_EQ(model().access().sensorAccessState(), SensorAccessState::unavailable("Daemon gone."));
}

TEST_F(AppModelAccess, EveryFailedAccessStepIsLoggedWithItsReason)
{
    // Reads the log anew at each call, so the same lambda serves for the two lines expected first
    // and for the check that no third was added.
    const auto reasons = [this] { return rig.linesStartingWith(QStringLiteral("Sensor access: unavailable(")); };
    // The automatic start at launch.
    rig.access->daemonEnabled = true;
    // With the daemon enabled, starting the monitoring begins a set-up by itself, which is the one
    // answered next.
    model().startMonitoring();
    settle();
    rig.access->answerOldest(SensorAccessState::unavailable("The sensor daemon could not be started: x."));
    settle();
    // The user's request (the daemon set-up, then the fallback sampler).
    model().requestSensorAccess();
    settle();
    rig.access->answerOldest(SensorAccessState::unavailable("Sensor authorization failed: y."));
    settle();
    EXPECT_EQ(reasons(),
              QStringList({
                  QStringLiteral("Sensor access: unavailable(\"The sensor daemon could not be started: x.\")"),
                  QStringLiteral("Sensor access: unavailable(\"Sensor authorization failed: y.\")"),
              }));
    // A poll that brings the same state again says nothing new.
    model().applySensorAccessState(SensorAccessState::requiresApproval());
    rig.scheduler.advance(1500ms);
    rig.access->answerOldest(SensorAccessState::requiresApproval());
    settle();
    EXPECT_EQ(reasons().size(), 2);
}

TEST_F(AppModelAccess, AFailedApprovalEndsTheWaitForItAndOutranksEarlierSetUps)
{
    model().applySensorAccessState(SensorAccessState::requiresApproval());
    rig.scheduler.advance(1500ms);  // a poll is under way when the approval step fails
    ASSERT_EQ(rig.access->pending.size(), 1u);

    // The failure ranks as newer than the poll still pending. If it did not, that poll's late
    // requiresApproval would replace the reason shown and bring the timer back.
    model().applySensorAccessFailure("Daemon approval failed: The polkit service cannot be reached.");
    const auto failed = SensorAccessState::unavailable("Daemon approval failed: The polkit service cannot be reached.");
    EXPECT_EQ(model().access().sensorAccessState(), failed);
    EXPECT_FALSE(AppModelTestAccess::hasApprovalPolling(model())) << "nothing waits for an approval that will not come";
    EXPECT_EQ(rig.linesStartingWith(QStringLiteral("Sensor access: unavailable(\"Daemon approval failed: ")).size(), 1);

    // The poll that began before answers late: the failure stands.
    rig.access->answerOldest(SensorAccessState::requiresApproval());
    settle();
    EXPECT_EQ(model().access().sensorAccessState(), failed);
    rig.scheduler.advance(10s);
    EXPECT_TRUE(rig.access->pending.empty());
}

TEST_F(AppModelAccess, TheAutoConnectEndsItsWaitUnlessReady)
{
    rig.access->daemonEnabled = true;
    model().startMonitoring();
    // The flag is up as soon as startMonitoring returns, before the scheduler has run and before
    // the set-up is looked for.
    EXPECT_TRUE(model().access().isAutoConnectingDaemon());
    EXPECT_EQ(rig.linesStartingWith(QStringLiteral("Sensor access: daemon already approved → auto-connecting")).size(),
              1);
    settle();
    ASSERT_EQ(rig.access->pending.size(), 1u);
    rig.access->answerOldest(SensorAccessState::requiresApproval());
    settle();
    // An answer of requiresApproval hands over from one wait to the other: the auto-connect flag
    // falls and the approval polling takes its place.
    EXPECT_FALSE(model().access().isAutoConnectingDaemon());
    EXPECT_TRUE(AppModelTestAccess::hasApprovalPolling(model()));
}

TEST_F(AppModelAccess, TheAutoConnectsWaitEndsWhenTheStateLeavesReady)
{
    rig.access->daemonEnabled = true;
    model().startMonitoring();
    settle();
    ASSERT_EQ(rig.access->pending.size(), 1u);
    rig.access->answerOldest(SensorAccessState::ready());
    settle();
    EXPECT_TRUE(model().access().isAutoConnectingDaemon()) << "ready: the wait lasts until privileged values arrive";
    int changes = 0;
    // Connected only after the flag went up, so the count covers its fall alone; exactly 1 means
    // it is not announced twice on the way out of ready.
    QObject::connect(&model().access(), &SensorAccess::isAutoConnectingDaemonChanged, [&] { ++changes; });
    // No privileged value ever comes: the watchdog gives the channel up.
    rig.scheduler.advance(16s);
    EXPECT_EQ(model().access().sensorAccessState(),
              SensorAccessState::unavailable("Privileged sensors stopped responding."));
    EXPECT_FALSE(model().access().isAutoConnectingDaemon());
    EXPECT_EQ(changes, 1);

    // Any other way out of ready ends it too.
    model().applySensorAccessState(SensorAccessState::ready());
    EXPECT_FALSE(model().access().isAutoConnectingDaemon()) << "only the auto-connect sets it";
}

TEST_F(AppModelAccess, WithTheDaemonNotEnabledMonitoringConnectsNothing)
{
    model().startMonitoring();
    model().startMonitoring();
    settle();
    EXPECT_FALSE(model().access().isAutoConnectingDaemon());
    EXPECT_TRUE(rig.access->pending.empty());
    EXPECT_EQ(rig.worker->starts, 1);
    EXPECT_EQ(rig.linesStartingWith(QStringLiteral("Monitor: starting (profile: ")).size(), 1);
    // The loop takes one sample a second, so 3 s give 3; a second loop from the repeated start
    // would have added its own.
    rig.scheduler.advance(3s);
    EXPECT_EQ(model().telemetry().samples().size(), 3u) << "one monitor loop";
}

TEST_F(AppModelAccess, TheRunningTestsStatusFollowsTheAppliedState)
{
    model().applySensorAccessState(SensorAccessState::unavailable("Not now."));
    EXPECT_EQ(model().tests().statusMessage(), QStringLiteral("Ready for a new stress session.")) << "no test runs";

    // The earlier unavailable state left the idle text alone; from here on the same call rewrites
    // the status, because a test is running.
    runATest();
    struct Row {
        SensorAccessState state;
        const char* status;
    };
    const Row rows[] = {
        {SensorAccessState::standby(), "Stress test running."},
        {SensorAccessState::requiresApproval(),
         "Stress test running. Enable Kelvane in Login Items & Extensions to unlock clock and temperature telemetry."},
        {SensorAccessState::unavailable("Helper refused."),
         "Stress test running with base telemetry only. Helper refused."},
        {SensorAccessState::ready(), "Stress test running. Privileged sensor channel connected."},
    };
    // The rows are applied in turn to one running test, so each text must replace the one before
    // it completely. For unavailable, the state's own reason closes the sentence.
    for (const Row& row : rows) {
        model().applySensorAccessState(row.state);
        EXPECT_EQ(model().tests().statusMessage(), QString::fromUtf8(row.status)) << row.state.description();
    }
    // The state stays ready as in the last row, yet the text differs: it also depends on whether
    // privileged values are arriving. The second of scheduler time lets the monitor loop take a
    // sample from the fuller snapshot before the state is applied again.
    rig.worker->setSnapshot(Snapshots::loaded());
    rig.scheduler.advance(1s);
    model().applySensorAccessState(SensorAccessState::ready());
    EXPECT_EQ(model().tests().statusMessage(), QStringLiteral("Stress test running with privileged sensor telemetry."));
}

TEST_F(AppModelAccess, TheLoginItemsPaneOpensElseSystemSettings)
{
    const QString pane = QStringLiteral("x-apple.systempreferences:com.apple.LoginItems-Settings.extension");
    model().openLoginItemsSettings();
    EXPECT_EQ(rig.workspace.opened, QStringList({pane}));

    rig.workspace.opened.clear();
    // The fake records an address even when it answers false, so the list shows both attempts in
    // order: the pane, then the System Settings application. That one is refused too, and nothing
    // further is tried.
    rig.workspace.answers[pane] = false;
    rig.workspace.defaultAnswer = false;
    model().openLoginItemsSettings();
    EXPECT_EQ(rig.workspace.opened,
              QStringList(
                  {pane, QUrl::fromLocalFile(QStringLiteral("/System/Applications/System Settings.app")).toString()}));
}

TEST_F(AppModelAccess, ANewModelHasItsInitialStateAndPublishesOnlyChanges)
{
    EXPECT_EQ(model().tests().selectedDurationPreset(), DurationPreset::twentyMinutes);
    EXPECT_TRUE(model().isRecording());
    EXPECT_TRUE(model().chipSupported());
    EXPECT_FALSE(model().chipCheckDone());
    EXPECT_EQ(model().tests().statusMessage(), QStringLiteral("Ready for a new stress session."));
    EXPECT_EQ(model().access().sensorAccessState(), SensorAccessState::standby());
    EXPECT_FALSE(rig.worker->running);
    EXPECT_FALSE(model().telemetry().latestSample());
    EXPECT_EQ(rig.scheduler.pendingCount(), 0u) << "construction starts nothing";

    int changes = 0;
    QObject::connect(&model().tests(), &TestControl::selectedDurationPresetChanged, [&changes] { ++changes; });
    QObject::connect(&model().access(), &SensorAccess::sensorAccessStateChanged, [&changes] { ++changes; });
    // Both values equal the initial ones, so neither setter may emit.
    model().setSelectedDurationPreset(DurationPreset::twentyMinutes);
    model().applySensorAccessState(SensorAccessState::standby());
    EXPECT_EQ(changes, 0);
    model().setSelectedDurationPreset(DurationPreset::oneHour);
    model().applySensorAccessState(SensorAccessState::unavailable("a"));
    model().applySensorAccessState(SensorAccessState::unavailable("b"));
    // One change of preset and two of state: unavailable("a") and unavailable("b") count as
    // different, since the reason is part of the comparison.
    EXPECT_EQ(changes, 3);
}

TEST_F(AppModelAccess, TheChipCheckNamesTheChipAndFindsNoSMCUnsupported)
{
    struct Row {
        const char* brand;
        const char* name;
    };
    // The cases cover a leading "Apple " that is dropped, a name without it that is kept as it is,
    // and an empty brand that becomes "Unknown".
    for (const Row row : {Row{"Apple M2 Max", "M2 Max"}, Row{"M3", "M3"}, Row{"", "Unknown"}}) {
        // Each row needs a rig of its own, so that the brand string is in place before the model
        // is made and the check starts from its initial state.
        AppModelRig local;
        local.sysctl.setString("machdep.cpu.brand_string", row.brand);
        AppModel& model = local.make();
        QStringList order;
        QObject::connect(&model, &AppModel::chipSupportedChanged, [&order] { order.append("supported"); });
        QObject::connect(&model, &AppModel::chipCheckDoneChanged, [&order] { order.append("done"); });
        model.checkChipSupport();
        EXPECT_EQ(model.chipName(), QString::fromUtf8(row.name));
        EXPECT_FALSE(model.chipSupported());
        EXPECT_TRUE(model.chipCheckDone());
        // A new model reports itself supported, so the negative result is a change and is
        // signalled. It comes before "done", so a listener waiting for "done" already reads the
        // final answer.
        EXPECT_EQ(order, QStringList({"supported", "done"}));
        EXPECT_EQ(local.logLines.last(),
                  QStringLiteral("ChipCheck: '") + row.name + QStringLiteral("' → supported=false"));
    }
}
