/*
 * Checks the Neural Engine load: how many workers it runs, how they start, predict and stop, and
 * how the model's operations are placed on devices. The fixture supplies the model's path through
 * a callback in StressServices, which tests replace before they build an engine. loadModel() makes
 * a trial load and sets off a placement analysis on an engine thread of its own; start() launches
 * the workers, which predict until stop(). Tests that count threads or read the placement
 * therefore wait for that analysis to end first.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "EngineTesting.h"
#include "RecordingEngineActivity.h"
#include "engines/ModelPlacement.h"
#include "engines/NEStressEngine.h"
#include "FakePlatform.h"
#include "ThreadScheduling.h"
#include "modelruntime/ModelGraph.h"
#include "QStringPrinter.h"

using namespace std::chrono_literals;

namespace {

class NEStressEngineTest : public ::testing::Test {
protected:
    NEStressEngineTest()
    {
        services.engineActivity = &activity;
        useModel(bundledModel());
    }
    ~NEStressEngineTest() override { expectAllEngineThreadsEnd(); }

    void useModel(const std::optional<std::filesystem::path>& url)
    {
        // The path is captured by copy, because callers pass temporaries and the callback runs
        // later, on worker threads too. An empty optional stands for having no model at all.
        services.neuralEngineModelURL = [url] { return url; };
    }

    RecordingEngineActivity activity;
    LogRecorder log;
    StressServices services{.log = log.sink()};
};

// A model whose one prediction runs 4,000 operations of 4096 x 4096 (the
// same weights each time, generated once): each operation reads 64 MiB of
// weights, a few milliseconds; the prediction takes many seconds.
std::filesystem::path writeSlowModel(const std::filesystem::path& folder)
{
    auto package = folder / "Slow.mlmodelc";
    std::filesystem::create_directories(package);
    std::ofstream json(package / "model.json");
    json << R"({"formatVersion": 1, "kind": "neuralNetwork",
        "inputs": [{"name": "input", "dataType": "float32", "shape": [1, 1, 1024]}],
        "outputs": [{"name": "output", "dataType": "float32", "shape": [1, 1, 1024]}], "layers": [)";
    // A layer carries the name of its output, so the next one can use that name as its input. The
    // comma between layers is left to the caller, as JSON allows none after the last.
    const auto layer = [&json](const std::string& from, const std::string& to, int size, int seed) {
        json << R"({"name": ")" << to << R"(", "type": "linear", "inputs": [")" << from << R"("], "output": ")" << to
             << R"(", "outputSize": )" << size << R"(, "weight": {"seed": )" << seed << R"(, "scale": 0.015}})";
    };
    layer("input", "wide0", 4096, 1);
    const int operations = 4000;
    // Runs for i from 1 to 3998, which with the first and last layers makes 4,000. These all use
    // seed 2 and the same size, so they can share one generated weight array instead of needing 64
    // MiB apiece.
    for (int i = 1; i + 1 < operations; ++i) {
        json << ",";
        layer("wide" + std::to_string(i - 1), "wide" + std::to_string(i), 4096, 2);
    }
    json << ",";
    layer("wide" + std::to_string(operations - 2), "output", 1024, 3);
    json << "]}";
    // The stream is closed and flushed as the function returns, so the package is complete before
    // an engine reads it.
    return package;
}

}  // namespace

TEST_F(NEStressEngineTest, AStopCallsOffThePredictionsInFlight)
{
    // Declared before the engine so that the package stays on disk while the workers load it.
    TemporaryDirectory folder;
    useModel(writeSlowModel(folder.path()));
    auto engine = NEStressEngine::make(services);
    ASSERT_TRUE(engine->start());
    // A worker that has spent a second on the processor is in the midst of a
    // prediction that needs many more.
    ASSERT_TRUE(eventually(
        [&] {
            // All workers must be busy in the same sample. One still loading the model at the stop
            // would say nothing about calling off a prediction.
            int predicting = 0;
            for (const ThreadScheduling& thread : threadsOfThisProcess()) {
                predicting += thread.name == "kelvane-ne" && thread.cpuSeconds >= 1.0 ? 1 : 0;
            }
            return predicting == engine->workers();
        },
        60s));
    engine->stop();
    // Far less than a whole prediction needs: at 3 ms an operation, 4,000 operations take 12
    // seconds. Ending within 2 seconds thus means the prediction was cut short.
    EXPECT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 2s)) << "a worker finished its prediction first";
    EXPECT_EQ(engine->completedInferences(), 0u) << "a prediction called off is not counted";
}

TEST_F(NEStressEngineTest, AMissingModelFailsAndStartsNoWorker)
{
    // Shared by both engines below and kept by the test, so it can still be asked for a summary
    // after they are gone.
    services.modelPlacement = std::make_shared<ModelPlacement>();
    // Two ways to have no model: no path given, and a path with nothing there. Both have to fail
    // in loadModel() and again in start().
    for (const auto& url : {std::optional<std::filesystem::path>(),
                            std::optional(std::filesystem::path("/nonexistent/ANEStress.mlmodelc"))}) {
        useModel(url);
        auto engine = NEStressEngine::make(services);
        EXPECT_FALSE(engine->loadModel());
        EXPECT_FALSE(engine->modelLoaded());
        EXPECT_FALSE(engine->start());
        EXPECT_FALSE(engine->isRunning());
        EXPECT_EQ(EngineThreads::shared().runningCount(), 0u);
    }
    EXPECT_FALSE(services.modelPlacement->summary());
}

TEST_F(NEStressEngineTest, CompletedPredictionsGrowWhileTheWorkersRun)
{
    auto engine = NEStressEngine::make(services);
    ASSERT_TRUE(engine->start());
    EXPECT_TRUE(engine->modelLoaded());
    ASSERT_TRUE(eventually([&] { return engine->completedInferences() >= 16; }));
    const auto earlier = engine->completedInferences();
    // Growth past the first count shows that the workers keep predicting in a loop.
    EXPECT_TRUE(eventually([&] { return engine->completedInferences() > earlier; }));
    EXPECT_TRUE(activity.waitForNeuralEngine(RecordingEngineActivity::atLeast(1, 0.9), 10s));

    engine->stop();
    // The count is final only once the workers have ended, so it is read after this wait.
    EXPECT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 2s));
    const auto stopped = engine->completedInferences();
    EXPECT_EQ(engine->completedInferences(), stopped);
    // The closing 0.0 is published when the engine is destroyed, so the reset must come before the
    // last fraction is read.
    engine.reset();
    EXPECT_EQ(activity.neuralEngineFractions().back(), 0.0);
}

TEST_F(NEStressEngineTest, TheWorkersShareTheWeightsOfTheTrialLoadInsteadOfGeneratingThemAgain)
{
    // The model runtime keeps one copy of the weights it generates while a
    // model uses them; generating them again would hold each worker (and a
    // stop right after the start) for as long as the trial load took.
    useModel(fixtureModel("Layers"));  // one 8 x 8 weight: seed 21, scale 0.5
    auto engine = NEStressEngine::make(services);
    ASSERT_TRUE(engine->loadModel());
    // Asks for the same weights as the fixture's layer: 8 x 8 gives the count of 64, with equal
    // seed and scale. A use count of 1 would mean that this call had to generate them and nobody
    // else holds them; the engine must still be alive here.
    const auto weights = platform::ml::generatedWeights(21, 64, 0.5f);
    EXPECT_GT(weights.use_count(), 1) << "the trial load's weights went with it";
}

TEST_F(NEStressEngineTest, ASecondStartReturnsTrueAndStartsNoMoreWorkers)
{
    auto engine = NEStressEngine::make(services);
    ASSERT_TRUE(engine->loadModel());
    // The analysis runs on a counted engine thread and would otherwise add one to the worker count
    // checked below.
    ASSERT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 10s));  // the placement analysis
    EXPECT_TRUE(engine->start());
    EXPECT_TRUE(engine->start());
    EXPECT_EQ(EngineThreads::shared().runningCount(), static_cast<std::size_t>(engine->workers()));
    engine->stop();
}

TEST(NEStressEngineWorkers, EightOnANeuralEngineAQuarterOfTheProcessorsOnTheHost)
{
    struct Case {
        int processors;
        bool onHost;
        int workers;
    };
    // On the host the count is processors / 4 rounded down, but at least 1: 16 gives 4, 8 gives 2,
    // and 3 gives 0, raised to 1. Off the host it is 8 whatever the processor count.
    for (const Case& test : std::vector<Case>{
             {8, true, 2}, {3, true, 1}, {1, true, 1}, {16, true, 4}, {8, false, 8}, {1, false, 8}, {64, false, 8}}) {
        EXPECT_EQ(NEStressEngine::workerCountFor(test.processors, test.onHost), test.workers)
            << test.processors << " " << test.onHost;
    }
    // The model runtime runs on the processor here.
    FakeProcessInfo processInfo;
    processInfo.processorCount = 12;
    StressServices services{.log = LogSink::discard()};
    services.processInfo = &processInfo;
    EXPECT_EQ(NEStressEngine::make(services)->workers(), 3);
}

TEST_F(NEStressEngineTest, TheFirstLoadWorksOutThePlacementOfTheShippedModel)
{
    auto engine = NEStressEngine::make(services);
    // No value yet, which differs from an empty summary: that one means an analysis ended and
    // found nothing to count.
    EXPECT_FALSE(engine->placement()->summary());
    ASSERT_TRUE(engine->loadModel());
    // loadModel() returns before the analysis is done, so the summary may be read only after this
    // wait.
    ASSERT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 10s));
    EXPECT_EQ(engine->placement()->summary(), QStringLiteral("NeuralEngine 9, CPU 1"));

    // Engines that share a placement work it out once.
    services.modelPlacement = engine->placement();
    auto next = NEStressEngine::make(services);
    ASSERT_TRUE(next->loadModel());
    EXPECT_EQ(EngineThreads::shared().runningCount(), 0u) << "no second analysis";
    EXPECT_EQ(next->placement(), engine->placement());
}

TEST(NEStressEnginePlacement, SummariesOfFixturePackages)
{
    const std::vector<std::pair<const char*, QString>> cases = {
        // Two functions; the reshapes run on no device. Equal counts go by name.
        {"Placement", QStringLiteral("NeuralEngine 3, CPU 2, unknown 2")},
        {"Layers", QStringLiteral("CPU 1, NeuralEngine 1")},
        {"AllNeuralEngine", QStringLiteral("NeuralEngine 3")},
        // Neither a program nor a neural network: present, but empty.
        {"Regressor", QString()},
    };
    // One object serves all rows, so each analysis must replace the summary of the row before. The
    // row with the empty summary has to stay last, because the check after the loop expects to
    // find it kept.
    ModelPlacement placement;
    for (const auto& [name, summary] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(placement.analyze(fixtureModel(name), NEStressEngine::modelConfiguration()));
        const auto stored = placement.summary();
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(*stored, summary);
    }
    // A plan that cannot be loaded keeps the summary there is.
    EXPECT_FALSE(placement.analyze(fixtureModel("Absent"), NEStressEngine::modelConfiguration()));
    // An optional without a value never equals a QString, so this also fails if the failed
    // analysis had cleared the summary.
    EXPECT_EQ(placement.summary(), QString());
}

TEST_F(NEStressEngineTest, AnUnsupportedStructureGivesTheEmptySummaryThroughTheEngine)
{
    useModel(fixtureModel("Regressor"));
    auto engine = NEStressEngine::make(services);
    // A structure that the analysis cannot count does not stop the model from loading; it only
    // leaves the summary empty.
    ASSERT_TRUE(engine->loadModel());
    ASSERT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 10s));
    EXPECT_EQ(engine->placement()->summary(), QString());
}
