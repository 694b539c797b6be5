// Whole stress tests on the application model, on fakes and virtual time:
// start, full-load wait, recording, finish, report, and the ways a test is
// stopped or falls back to a plain run.

#include <gtest/gtest.h>

#include <fstream>

#include "AppModelRig.h"
#include "history/CSVExport.h"
#include "QStringPrinter.h"

using namespace std::chrono_literals;

namespace {

// Holds one application model on the fake rig and drives it through whole tests by advancing
// virtual time by hand. Monitoring starts at time zero and ticks at whole seconds, while a
// recorded test begins recording at the 500 ms full-load check, so the ticks fall half a second
// into each recorded second. A test body changes the fakes, advances the scheduler, then reads the
// model's state, the calls the fakes noted and the log lines. Bodies that need a different machine
// or several fresh models build a local rig and leave the fixture's idle.
class AppModelScenario : public ::testing::Test {
protected:
    AppModelScenario()
    {
        // The model must exist before anything else here: model() dereferences a pointer that is
        // null until make() has run.
        rig.make();
        // Chosen before any start, because a test takes its length from the preset at the moment
        // it starts. The 300 s and 300 samples expected below rest on this.
        model().setSelectedDurationPreset(DurationPreset::fiveMinutes);
        model().startMonitoring();
    }

    AppModel& model() { return *rig.model; }

    // Runs what is due now (the session task's first step, answers).
    void settle() { rig.scheduler.runPending(); }

    // Starts a recorded test and lets it reach full load and begin recording.
    void startAndReachRecording(const SensorSnapshot& loaded = Snapshots::loaded())
    {
        rig.startRecordedTest(loaded);
        // A failed start prints the collected log, which tells how far the preparation came. The
        // helper returns void because the ASSERT macros need that.
        ASSERT_TRUE(model().tests().isRunning()) << rig.logLines.join('\n').toStdString();
        ASSERT_FALSE(model().tests().isPreparing());
    }

    // Counts by log prefix, so completed and stopped tests both add one, whatever follows in the
    // line. The count covers the whole life of the rig unless a test clears logLines.
    int finishes() const { return int(rig.linesStartingWith(QStringLiteral("Test: finishing")).size()); }

    // The rig declares its model last, so the model is destroyed before the scheduler, folder and
    // other fakes whose addresses it was given.
    AppModelRig rig;
};

}  // namespace

// Follows a recorded test to its planned end. Recording starts at 0.5 s, so the ticks at 1 to 300
// s fall 0.5 to 299.5 s into it: 300 samples. The warm-up sample at 0 would be the 301st, but the
// reading stays the same throughout, so it does not beat the later ones and is dropped.
TEST_F(AppModelScenario, AFiveMinuteRecordedTestKeepsExactly300SamplesAndStoresItsReport)
{
    int showReport = 0;
    // Counts the signal as well as the final state, so a report announced twice would fail even
    // though showReport() would still be true.
    QObject::connect(&model().report(), &CurrentReport::showReportChanged, [&showReport] { ++showReport; });
    startAndReachRecording();
    EXPECT_EQ(rig.awake.begins, 1);
    EXPECT_EQ(rig.awake.lastReason, QStringLiteral("Kelvane stress test in progress"));
    EXPECT_EQ(rig.worker->highFrequencyChanges, std::vector<bool>({true}));
    // The order matters: both engines are prepared before any load starts, so no part heats the
    // machine while another is still loading.
    EXPECT_EQ(rig.load->calls,
              QStringList({"prepareNeuralEngine", "prepareGPU", "startNeuralEngine", "startGPU", "startCPU"}));

    rig.scheduler.advance(300s);

    EXPECT_FALSE(model().tests().isRunning());
    ASSERT_TRUE(model().report().reportData());
    const ReportData& report = *model().report().reportData();
    EXPECT_EQ(report.samples.size(), 300u);
    EXPECT_TRUE(report.completed);
    ASSERT_TRUE(report.testID);
    EXPECT_EQ(report.testID->size(), 64);
    ASSERT_TRUE(report.sensorInfo);
    EXPECT_EQ(report.sensorInfo->powermetrics, QStringLiteral("daemon"));
    ASSERT_TRUE(model().summary());
    EXPECT_EQ(model().summary()->sampleCount, 300);
    EXPECT_DOUBLE_EQ(model().summary()->displayDurationSeconds, 300);
    EXPECT_TRUE(model().report().showReport());
    EXPECT_EQ(showReport, 1);
    // isRecording() tells whether tests are to be recorded, not whether one is being recorded now,
    // so it stays true after the end, while the samples gathered for the test are gone.
    EXPECT_TRUE(model().isRecording());
    EXPECT_TRUE(AppModelTestAccess::recordedSamples(model()).empty());
    EXPECT_EQ(rig.awake.begins, 1);
    EXPECT_EQ(rig.awake.ends, 1);
    // The faster sensor rate is switched on when recording begins and off again at the end, one
    // change each.
    EXPECT_EQ(rig.worker->highFrequencyChanges, std::vector<bool>({true, false}));
    EXPECT_EQ(rig.load->calls.last(), QStringLiteral("stopAll"));
    EXPECT_EQ(rig.storedReports().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(rig.folder.path() / "logs" / "latest_run.txt"));
    const QStringList saved = rig.linesStartingWith(QStringLiteral("Test: saved report to Kelvane_"));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(saved[0].contains(QStringLiteral("(300 samples, ")));
    // The log line shows the first 12 of the identifier's 64 characters.
    EXPECT_TRUE(saved[0].endsWith(QStringLiteral("id: ") + report.testID->left(12) + QStringLiteral("...)")));
    // The last tick came 299.5 s into the recording; the counters keep its values.
    EXPECT_EQ(model().tests().elapsedTestSeconds(), 299);
    EXPECT_EQ(model().tests().remainingTestSeconds(), 1);
}

// Covers the stop before recording has begun. This path does not go through the finish step, so
// there is no summary, report or finishing line, and neither the display-awake hold nor the faster
// sensor rate was ever taken.
TEST_F(AppModelScenario, AStopWhileWaitingForFullLoadEndsTheAttemptWithoutSummaryOrActivity)
{
    SensorSnapshot noGpu = Snapshots::loaded();
    // A missing GPU power reading is enough to hold back full load. The Neural Engine unit is
    // switched on below, so the GPU is the one thing the wait lacks.
    noGpu.gpuPowerWatts.reset();
    rig.worker->setSnapshot(noGpu);
    rig.setNeuralEngineUnitOn(true);
    model().startTest();
    settle();
    rig.scheduler.advance(20min);  // the wait has no time limit
    ASSERT_TRUE(model().tests().isPreparing());
    EXPECT_EQ(model().tests().preparingMessage(), QStringLiteral("Waiting for full load…"));
    EXPECT_TRUE(rig.load->running);

    model().stopTest();
    rig.scheduler.advance(10s);

    EXPECT_FALSE(rig.load->running);
    EXPECT_FALSE(model().tests().isPreparing());
    EXPECT_FALSE(model().tests().isRunning());
    EXPECT_FALSE(model().summary());
    EXPECT_FALSE(model().report().reportData());
    EXPECT_EQ(rig.awake.begins, 0);
    EXPECT_TRUE(rig.worker->highFrequencyChanges.empty());
    EXPECT_EQ(finishes(), 0);
    EXPECT_EQ(rig.linesStartingWith(QStringLiteral("Test: stopped by user")).size(), 1);
}

// A copy whose engine work the sampler does not count never reaches full
// load: after a few seconds the wait says why, once, and goes on; the note
// goes with the preparation. The installed application's wait says nothing.
TEST_F(AppModelScenario, AWaitThatCannotEndSaysWhyAfterAFewSecondsAndKeepsWaiting)
{
    const QString waiting = QStringLiteral("Test: full load cannot come");
    // Each pass must end with stopTest(), since a start during preparation is ignored and the
    // second pass would otherwise test the first one's attempt. The log is cleared at the top so
    // that the line count belongs to one pass.
    for (const bool counted : {false, true}) {
        SCOPED_TRACE(counted ? "counted" : "not counted");
        rig.logLines.clear();
        rig.process.samplerCountsEngines = counted;
        SensorSnapshot idleEngines = Snapshots::loaded();
        idleEngines.gpuPowerWatts = 0;  // as the sampler reads uncounted work
        rig.worker->setSnapshot(idleEngines);
        rig.setNeuralEngineUnitOn(true);
        model().startTest();
        settle();
        rig.scheduler.advance(4500ms);
        // At 4.5 s the note is still absent; the next half second brings the wait to 5 s, where it
        // appears if the engine work is not counted.
        EXPECT_EQ(model().tests().preparingNote(), QString()) << "full load normally comes within seconds";
        rig.scheduler.advance(500ms);
        EXPECT_EQ(model().tests().preparingNote().isEmpty(), counted);
        rig.scheduler.advance(20min);
        ASSERT_TRUE(model().tests().isPreparing()) << "the wait has no time limit";
        EXPECT_EQ(model().tests().preparingMessage(), QStringLiteral("Waiting for full load…"));
        // Read after 20 more minutes of waiting, so a line repeated at every check would show up
        // as a count above one.
        EXPECT_EQ(rig.linesStartingWith(waiting).size(), counted ? 0 : 1);

        model().stopTest();
        EXPECT_EQ(model().tests().preparingNote(), QString());
    }

    // A note goes too when full load comes after all.
    rig.process.samplerCountsEngines = false;
    // The loop's last pass left the sampler counting the engines, so the flag is put back before
    // this attempt. The empty snapshot holds off full load until the loaded one replaces it, and
    // the next 500 ms check then starts the recording.
    rig.worker->setSnapshot(SensorSnapshot{});
    model().startTest();
    settle();
    rig.scheduler.advance(10s);
    ASSERT_FALSE(model().tests().preparingNote().isEmpty());
    rig.worker->setSnapshot(Snapshots::loaded());
    rig.scheduler.advance(500ms);
    EXPECT_TRUE(model().tests().isRunning());
    EXPECT_EQ(model().tests().preparingNote(), QString());
}

// Covers the stop after recording has begun: the finish step runs inside stopTest() itself, so the
// report is checked without advancing the scheduler.
TEST_F(AppModelScenario, AStopWhileRecordingSavesAPartialReport)
{
    startAndReachRecording();
    rig.scheduler.advance(90s);
    model().stopTest();

    ASSERT_TRUE(model().report().reportData());
    EXPECT_FALSE(model().report().reportData()->completed);
    EXPECT_NEAR(model().summary()->durationSeconds, 90, 1);
    // A partial run shows its measured length, while a completed one shows the planned 300 s.
    EXPECT_DOUBLE_EQ(model().summary()->displayDurationSeconds, model().summary()->durationSeconds);
    EXPECT_EQ(rig.awake.begins, 1);
    EXPECT_EQ(rig.awake.ends, 1);
    EXPECT_EQ(rig.storedReports().size(), 1u);
    EXPECT_FALSE(rig.load->running);
    EXPECT_EQ(rig.linesStartingWith(QStringLiteral("Test: finishing (completed: false)")).size(), 1);

    // The cancelled session never finishes a second time.
    rig.scheduler.advance(600s);
    // The 600 s go well past the planned end at 300 s, so a timer left over from the stopped
    // session would have fired and logged a second finish.
    EXPECT_EQ(finishes(), 1);
}

TEST_F(AppModelScenario, SamplesRecordTheCPUWorkersThatReallyStarted)
{
    // A one-processor machine runs one worker; a start the system cut short
    // runs fewer than asked. The warm-up sample and every recorded sample
    // count the workers running, and none once the test is over.
    for (const int started : {1, 3}) {
        AppModelRig local;
        // Set before make(), whereas workersThatStart has to wait until after it, because the
        // rig's load pointer is null until then.
        local.process.processorCount = 1;
        AppModel& model = local.make();
        local.load->workersThatStart = started;
        model.startMonitoring();
        local.startRecordedTest(Snapshots::loaded(3.5, 2.0, 1.0));
        ASSERT_TRUE(model.tests().isRunning());
        local.worker->setSnapshot(Snapshots::loaded(3.0, 2.0, 1.0));
        local.scheduler.advance(5s);
        const auto& recorded = AppModelTestAccess::recordedSamples(model);
        // Five seconds from 0.5 s reach 5.5 s and take in the ticks at 1 to 5 s. The warm-up
        // sample is still in the list, as it is judged when the test finishes.
        ASSERT_EQ(recorded.size(), 6u) << "the warm-up sample and five ticks";
        EXPECT_EQ(recorded.front().elapsedSeconds, 0);
        for (const MetricSample& sample : recorded) {
            EXPECT_EQ(sample.cpuWorkerCount, started);
        }
        model.stopTest();
        local.scheduler.advance(1s);
        // The extra second lets the monitor tick once more after the stop, so the latest sample is
        // one taken with no workers running.
        EXPECT_EQ(model.telemetry().latestSample()->cpuWorkerCount, 0);
    }
}

// A failed preparation switches recording off for the model, so the second start takes the plain
// path. That path has no preparation or full-load wait: the test is running as soon as startTest()
// returns, before the scheduler turns.
TEST_F(AppModelScenario, AModelLoadFailureShowsItsStatusAndLaterTestsArePlainRuns)
{
    rig.load->prepareSucceeds = false;
    model().startTest();
    settle();

    EXPECT_FALSE(model().tests().isPreparing());
    EXPECT_FALSE(model().tests().isRunning());
    EXPECT_FALSE(model().isRecording());
    EXPECT_EQ(model().tests().statusMessage(), QStringLiteral("Cannot save report: Neural Engine failed to start."));
    // The failure ends the attempt before the GPU is prepared, and stopAll follows although no
    // load was started.
    EXPECT_EQ(rig.load->calls, QStringList({"prepareNeuralEngine", "stopAll"}));
    EXPECT_EQ(rig.linesStartingWith(QStringLiteral("Test: aborted — Neural Engine model failed to load")).size(), 1);

    model().startTest();
    EXPECT_TRUE(model().tests().isRunning());
    EXPECT_EQ(model().tests().statusMessage(), AppModel::idleStatusMessage()) << "the failed start's message is over";
    EXPECT_EQ(rig.awake.begins, 1);
    settle();
    EXPECT_EQ(rig.linesStartingWith(QStringLiteral("Test: starting (duration: 300s, recording: false)")).size(), 1);
    EXPECT_EQ(rig.linesStartingWith(QStringLiteral("Test: stress load started (NE: failed)")).size(), 1);

    rig.scheduler.advance(300s);
    EXPECT_TRUE(model().tests().isRunning()) << "a plain run loads the machine one second longer";
    rig.scheduler.advance(1s);
    EXPECT_FALSE(model().tests().isRunning());
    ASSERT_TRUE(model().summary());
    EXPECT_GT(model().summary()->sampleCount, 0);
    // The plain run lasts 301 s, and one tick a second gives at most 301 samples. It leaves a
    // summary but no report and no stored file.
    EXPECT_LE(model().summary()->sampleCount, 301);
    EXPECT_FALSE(model().report().reportData());
    EXPECT_TRUE(rig.storedReports().empty());
    EXPECT_FALSE(model().isRecording());
    EXPECT_EQ(rig.awake.ends, 1);
}

TEST_F(AppModelScenario, TheWarmupSampleStaysOnlyWhenTheRampBeatsEveryLaterSampleByMoreThanHalfAPercent)
{
    struct Row {
        double laterPerformanceGHz;
        bool kept;
    };
    for (const Row row : {Row{3.18, true}, Row{3.19, false}}) {
        AppModelRig local;
        AppModel& model = local.make();
        model.setSelectedDurationPreset(DurationPreset::fiveMinutes);
        model.startMonitoring();
        local.startRecordedTest(Snapshots::loaded(3.20, 2.0, 1.0));
        ASSERT_TRUE(model.tests().isRunning());
        local.worker->setSnapshot(Snapshots::loaded(row.laterPerformanceGHz, 2.0, 1.0));
        local.scheduler.advance(10s);
        model.stopTest();

        ASSERT_TRUE(model.report().reportData());
        const auto& samples = model.report().reportData()->samples;
        // The warm-up sample is known by its elapsed time of 0; the first tick comes 0.5 s in. Ten
        // seconds give ten ticks, so 11 samples with it and 10 without.
        EXPECT_EQ(samples.front().elapsedSeconds == 0, row.kept) << row.laterPerformanceGHz;
        EXPECT_EQ(local.linesStartingWith(QStringLiteral("Test: warm-up synthetic dropped")).size(), row.kept ? 0 : 1);
        EXPECT_EQ(samples.size(), row.kept ? 11u : 10u);
    }
}

// A stop and a start with no scheduler turn between them leave the old session's task to wake up
// while the new test is under way. It must see that it is no longer current, or it would finish
// the wrong test.
TEST_F(AppModelScenario, AQuickStopAndRestartNeverLetsTheOldTaskFinishTheNewTest)
{
    // Stopped while recording, restarted at once.
    startAndReachRecording();
    // The first recording runs from 0.5 s and would end at 300.5 s. It is stopped at 100.5 s, and
    // the second records from 101 s to 401 s. The 250 s below lead to 351 s, between the two ends.
    rig.scheduler.advance(100s);
    model().stopTest();
    model().startTest();
    settle();
    rig.scheduler.advance(500ms);
    ASSERT_TRUE(model().tests().isRunning());
    rig.scheduler.advance(250s);  // past the first test's own end
    EXPECT_TRUE(model().tests().isRunning());
    EXPECT_EQ(finishes(), 1);

    // Stopped while preparing, restarted within the same turn.
    rig.scheduler.advance(60s);
    ASSERT_FALSE(model().tests().isRunning());
    // 60 s more lead to 411 s, past the second test's end at 401 s, so two tests have finished:
    // one stopped, one complete.
    EXPECT_EQ(finishes(), 2);
    model().setSelectedDurationPreset(DurationPreset::tenMinutes);
    model().startTest();
    settle();
    model().stopTest();
    model().startTest();
    settle();
    rig.scheduler.advance(500ms);
    ASSERT_TRUE(model().tests().isRunning());
    rig.scheduler.advance(599s);
    EXPECT_TRUE(model().tests().isRunning());
    // Still 2 at 599 s of the new recording: the attempt stopped during preparation added no
    // finish, and the last test ends at its own 600 s.
    EXPECT_EQ(finishes(), 2);
    rig.scheduler.advance(1s);
    EXPECT_FALSE(model().tests().isRunning());
    EXPECT_EQ(finishes(), 3);
    ASSERT_TRUE(model().report().reportData());
    EXPECT_TRUE(model().report().reportData()->completed);
    EXPECT_EQ(model().report().reportData()->samples.size(), 600u);
    // Every hold on the display taken by the three recorded tests has been given back.
    EXPECT_EQ(rig.awake.held(), 0);
}

// Changes the preset in the middle of a recording; the countdown, sample count and shown duration
// must all keep to the five minutes chosen at the start.
TEST_F(AppModelScenario, ThePresetIsFixedWhenTheTestStarts)
{
    startAndReachRecording();
    rig.scheduler.advance(10s);
    model().setSelectedDurationPreset(DurationPreset::oneHour);
    rig.scheduler.advance(1s);
    EXPECT_EQ(model().tests().remainingTestSeconds(), 300 - 10);  // the tick 10.5 s into the recording
    // With the 11 s already passed this makes 301 s of recording, just beyond the planned 300 and
    // far short of the hour chosen meanwhile.
    rig.scheduler.advance(290s);
    ASSERT_FALSE(model().tests().isRunning());
    EXPECT_EQ(model().report().reportData()->samples.size(), 300u);
    EXPECT_DOUBLE_EQ(model().summary()->displayDurationSeconds, 300);
}

// The log must not grow and the load must keep its five calls from the first start, so the second
// start neither begins a session nor touches the engines.
TEST_F(AppModelScenario, StartingWhilePreparingOrRunningDoesNothing)
{
    startAndReachRecording();
    const auto lines = rig.logLines.size();
    model().startTest();
    EXPECT_EQ(rig.logLines.size(), lines);
    EXPECT_EQ(rig.load->calls.size(), 5);
}

// Calls the cleanup twice to show that the second call adds nothing. Unlike stopTest(), it drops a
// running recording without finishing it, so no finishing line appears.
TEST_F(AppModelScenario, StopAllTasksEndsEverythingOnceAndLeavesNothingRunning)
{
    startAndReachRecording();
    rig.scheduler.advance(5s);
    model().stopAllTasks();
    model().stopAllTasks();

    EXPECT_EQ(rig.linesStartingWith(QStringLiteral("Cleanup: stopping all tasks")).size(), 1);
    EXPECT_FALSE(rig.load->running);
    EXPECT_FALSE(rig.worker->running);
    EXPECT_EQ(rig.access->stops, 1);
    EXPECT_EQ(rig.awake.held(), 0);
    const auto samples = model().telemetry().samples().size();
    rig.scheduler.advance(1h);
    EXPECT_LE(model().telemetry().samples().size(), samples + 1) << "at most the one last tick of a cancelled sleep";
    EXPECT_EQ(finishes(), 0);
    // After an hour of virtual time nothing may be left in the scheduler; a loop that still
    // re-armed itself would keep an entry pending.
    EXPECT_EQ(rig.scheduler.pendingCount(), 0u);
}

TEST_F(AppModelScenario, TheModelLoadsAndTheGPUEngineIsBuiltWhileTheMonitorLoopGoesOn)
{
    // The fake now leaves each preparation open until finishHeldPreparations(), so the test
    // decides when the model's load and the GPU's build end.
    rig.load->holdPreparations = true;
    rig.worker->setSnapshot(Snapshots::loaded());
    rig.setNeuralEngineUnitOn(true);
    const auto samples = model().telemetry().samples().size();
    model().startTest();
    settle();

    // However long the preparations take, the GUI thread is never held: the
    // monitor ticks on while "Loading Neural Engine model…" shows.
    for (const char* step : {"prepareNeuralEngine", "prepareGPU"}) {
        rig.scheduler.advance(5s);
        EXPECT_TRUE(model().tests().isPreparing()) << step;
        EXPECT_EQ(model().tests().preparingMessage(), QStringLiteral("Loading Neural Engine model…")) << step;
        EXPECT_EQ(rig.load->calls.last(), QString::fromLatin1(step));
        EXPECT_FALSE(rig.load->running) << step;
        // Each release lets one preparation end, and settle() then runs the session on to the next
        // step: first to prepareGPU, then to starting the loads.
        rig.load->finishHeldPreparations();
        settle();
    }
    // Two steps of 5 s each with one tick a second make ten new samples, so no tick was lost to
    // the preparations.
    EXPECT_EQ(model().telemetry().samples().size(), samples + 10);
    EXPECT_EQ(rig.load->calls,
              QStringList({"prepareNeuralEngine", "prepareGPU", "startNeuralEngine", "startGPU", "startCPU"}));
    EXPECT_EQ(model().tests().preparingMessage(), QStringLiteral("Waiting for full load…"));
    rig.scheduler.advance(500ms);
    EXPECT_TRUE(model().tests().isRunning());
}

// The stop comes first and the held preparation answers later. The late answer must be ignored:
// success may not start a load, and failure may not change the status message or switch recording
// off.
TEST_F(AppModelScenario, AStopWhileTheEnginesArePreparedEndsTheAttemptWhateverThePreparationsGive)
{
    // A stop during the model's load; the load ends afterwards, either way.
    for (const bool loads : {true, false}) {
        SCOPED_TRACE(loads);
        AppModelRig local;
        AppModel& model = local.make();
        model.startMonitoring();
        local.load->holdPreparations = true;
        local.load->prepareSucceeds = loads;
        const QString status = model.tests().statusMessage();
        model.startTest();
        local.scheduler.runPending();
        model.stopTest();
        EXPECT_FALSE(model.tests().isPreparing());
        // stopAll is called at the stop itself, while the preparation is still open, and not once
        // more when the answer comes.
        EXPECT_EQ(local.load->calls, QStringList({"prepareNeuralEngine", "stopAll"}));

        local.load->finishHeldPreparations();
        local.scheduler.advance(10s);
        EXPECT_EQ(local.load->calls, QStringList({"prepareNeuralEngine", "stopAll"})) << "nothing starts";
        EXPECT_FALSE(model.tests().isPreparing());
        EXPECT_FALSE(model.tests().isRunning());
        EXPECT_TRUE(model.isRecording()) << "no failure is reported for a stopped attempt";
        EXPECT_EQ(model.tests().statusMessage(), status);
        EXPECT_FALSE(model.summary());
        EXPECT_EQ(local.linesStartingWith(QStringLiteral("Test: aborted")).size(), 0);
        EXPECT_EQ(local.awake.begins, 0);
    }
}

// The empty snapshot keeps the attempt in its full-load wait, where the load is already running
// though no test is yet, so the cleanup cannot go by isRunning() alone.
TEST_F(AppModelScenario, StopAllTasksWhilePreparingStopsTheLoadThatAlreadyRuns)
{
    rig.worker->setSnapshot(SensorSnapshot{});
    model().startTest();
    settle();
    ASSERT_TRUE(rig.load->running);
    model().stopAllTasks();
    EXPECT_FALSE(rig.load->running);
}

// The report's identifier comes with storing, so it stays empty here, while the report itself is
// still built and shown.
TEST_F(AppModelScenario, AReportThatCannotBeStoredIsStillShownWithoutItsIdentifier)
{
    // The results folder cannot be made: a file stands in its place.
    std::ofstream(rig.folder.path() / "results") << "not a folder";
    startAndReachRecording();
    rig.scheduler.advance(5s);
    model().stopTest();

    ASSERT_TRUE(model().report().reportData());
    EXPECT_FALSE(model().report().reportData()->testID);
    EXPECT_TRUE(model().report().showReport());
    EXPECT_TRUE(rig.linesStartingWith(QStringLiteral("Test: saved report to")).isEmpty());
    EXPECT_TRUE(std::filesystem::exists(rig.folder.path() / "logs" / "latest_run.txt")) << "the run log comes first";
}

// The model's CSV export gives the export's own failure as the model's error:
// its domain, code and message, the message's typographic apostrophe
// included; without a save panel it is a cancel.
TEST_F(AppModelScenario, TheCSVExportsFailuresAreTheModelsErrors)
{
    const std::vector<MetricSample> samples = {MetricSample{.elapsedSeconds = 61}};
    const QString cocoa = QStringLiteral("NSCocoaErrorDomain");

    // A panel without an answer stands for a user who cancels.
    rig.savePanel.answer.reset();
    EXPECT_EQ(std::get<AppModelError>(model().exportCSV(samples)),
              (AppModelError{cocoa, 3072, QStringLiteral("The operation couldn’t be completed. (Cocoa error 3072.)")}));

    // The folder "missing" is never made, so opening the file for writing fails.
    rig.savePanel.answer = QString::fromStdString((rig.folder.path() / "missing" / "export.csv").string());
    // Calls the export directly first to learn the message it gives for this path; the model's
    // error must then carry the same text, with no wording fixed in the test.
    const auto written = CSVExport::save(samples, rig.savePanel, rig.scheduler.clock());
    ASSERT_TRUE(std::holds_alternative<base::Error>(written));
    EXPECT_EQ(std::get<AppModelError>(model().exportCSV(samples)),
              (AppModelError{cocoa, 512, QString::fromStdString(std::get<base::Error>(written).message)}))
        << "a folder that is not there";

    // A second model is needed because the services are handed over at construction. It shares the
    // rig's other fakes but owns its own parts, so the rig's raw pointers still lead to the first
    // model's.
    AppModel::Services services = rig.services();
    services.savePanel = nullptr;
    AppModel bare(std::move(services), AppModel::Parts{.sensorWorker = std::make_unique<FakeSensorWorker>(),
                                                       .sensorAccessManager = std::make_unique<FakeSensorAccess>(),
                                                       .stressController = std::make_unique<FakeStressLoad>()});
    EXPECT_EQ(std::get<AppModelError>(bare.exportCSV(samples)),
              (AppModelError{cocoa, 3072, QStringLiteral("No save panel.")}));
}
