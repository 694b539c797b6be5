#include <gtest/gtest.h>

#include "EngineTesting.h"
#include "RecordingEngineActivity.h"
#include "engines/ModelPlacement.h"
#include "engines/NEStressEngine.h"
#include "FakePlatform.h"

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

    void useModel(std::optional<std::filesystem::path> url)
    {
        services.neuralEngineModelURL = [url] { return url; };
    }

    RecordingEngineActivity activity;
    LogRecorder log;
    StressServices services{.log = log.sink()};
};

}  // namespace

TEST_F(NEStressEngineTest, AMissingModelFailsAndStartsNoWorker)
{
    services.modelPlacement = std::make_shared<ModelPlacement>();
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
    EXPECT_TRUE(eventually([&] { return engine->completedInferences() > earlier; }));
    EXPECT_TRUE(activity.waitForNeuralEngine(RecordingEngineActivity::atLeast(1, 0.9), 10s));

    engine->stop();
    EXPECT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 2s));
    const auto stopped = engine->completedInferences();
    EXPECT_EQ(engine->completedInferences(), stopped);
    engine.reset();
    EXPECT_EQ(activity.neuralEngineFractions().back(), 0.0);
}

TEST_F(NEStressEngineTest, ASecondStartReturnsTrueAndStartsNoMoreWorkers)
{
    auto engine = NEStressEngine::make(services);
    ASSERT_TRUE(engine->loadModel());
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
    EXPECT_FALSE(engine->placement()->summary());
    ASSERT_TRUE(engine->loadModel());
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
    EXPECT_EQ(placement.summary(), QString());
}

TEST_F(NEStressEngineTest, AnUnsupportedStructureGivesTheEmptySummaryThroughTheEngine)
{
    useModel(fixtureModel("Regressor"));
    auto engine = NEStressEngine::make(services);
    ASSERT_TRUE(engine->loadModel());
    ASSERT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 10s));
    EXPECT_EQ(engine->placement()->summary(), QString());
}
