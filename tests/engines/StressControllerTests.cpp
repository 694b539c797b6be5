#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EngineTesting.h"
#include "HoldGate.h"
#include "RecordingEngineActivity.h"
#include "FakePlatform.h"
#include "engines/StressController.h"
#include "ThreadScheduling.h"
#include "QStringPrinter.h"

using namespace std::chrono_literals;
namespace gpu = platform::gpu;

namespace {

class StressControllerTest : public ::testing::Test {
protected:
    StressControllerTest()
    {
        processInfo.processorCount = 3;
        services.processInfo = &processInfo;
        services.engineActivity = &activity;
        services.neuralEngineModelURL = [] { return std::optional(bundledModel()); };
    }
    ~StressControllerTest() override { expectAllEngineThreadsEnd(); }

    FakeProcessInfo processInfo;
    RecordingEngineActivity activity;
    LogRecorder log;
    StressServices services{.log = log.sink()};
};

}  // namespace

TEST(StressControllerRule, OneWorkerPerProcessorButOneAndAtLeastOne)
{
    for (auto [processors, workers] : {std::pair{0, 1}, {1, 1}, {2, 1}, {3, 2}, {10, 9}}) {
        EXPECT_EQ(StressController::cpuWorkerCount(processors), workers) << processors;
    }
}

TEST(StressControllerRule, EngineThreadsOnTheHostProcessorsComeOutOfTheSameBudget)
{
    struct Case {
        int processors;
        int hostEngineThreads;
        int workers;
    };
    for (const Case& test : std::vector<Case>{
             {8, 0, 7}, {8, 4, 3}, {8, 6, 1}, {8, 7, 1}, {8, 12, 1}, {2, 2, 1}, {16, 8, 7}, {10, -3, 9}}) {
        EXPECT_EQ(StressController::cpuWorkerCount(test.processors, test.hostEngineThreads), test.workers)
            << test.processors << " " << test.hostEngineThreads;
    }
}

TEST_F(StressControllerTest, AFullTestOnTheHostProcessorsLeavesOneProcessorToTheSystem)
{
    // PoCL's CPU device and the model runtime both run on the processors here.
    ASSERT_NE(gpu::Device::systemDefault(), nullptr);
    ASSERT_EQ(gpu::Device::systemDefault()->type(), gpu::DeviceType::cpu);
    processInfo.processorCount = 8;
    StressController controller(services);
    ASSERT_TRUE(controller.prepareNeuralEngine());
    ASSERT_TRUE(controller.neEngine()->start());
    controller.startGPU();
    controller.startCPU();

    const int deviceWorkers = static_cast<int>(controller.gpuEngine()->device()->computeUnits());
    const int neWorkers = controller.neEngine()->workers();
    EXPECT_EQ(neWorkers, 2) << "a quarter of the processors";
    EXPECT_GE(deviceWorkers, 1);
    EXPECT_EQ(controller.hostEngineThreads(), deviceWorkers + neWorkers);
    EXPECT_EQ(static_cast<int>(controller.cpuWorkers().size()) + neWorkers + deviceWorkers, 7);
    controller.stopAll();
}

TEST_F(StressControllerTest, EveryLoadThreadOfAFullTestCompetesLikeNormalWork)
{
    // The CPU and Neural Engine workers in the batch class; the GPU engine's
    // threads and its device's (whatever they are named) normal; all at the
    // starter's nice value: load that other normal work cannot starve.
    const ThreadScheduling starter = currentThreadScheduling();
    processInfo.processorCount = 8;
    StressController controller(services);
    ASSERT_TRUE(controller.prepareNeuralEngine());
    ASSERT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 10s));  // the placement analysis
    ASSERT_TRUE(controller.neEngine()->start());
    controller.startGPU();
    controller.startCPU();
    // Each thread takes its name once it runs in its class.
    const std::map<std::string, int> expected = {
        {"kelvane-cpu", static_cast<int>(controller.cpuWorkers().size())},
        {"kelvane-ne", controller.neEngine()->workers()},
        {"kelvane-gpu", static_cast<int>(controller.gpuEngine()->commandQueueCount())}};
    const auto named = [&] {
        std::map<std::string, int> seen;
        for (const ThreadScheduling& thread : threadsOfThisProcess()) {
            if (expected.contains(thread.name)) {
                ++seen[thread.name];
            }
        }
        return seen == expected;
    };
    ASSERT_TRUE(eventually(named));

    for (const ThreadScheduling& thread : threadsOfThisProcess()) {
        if (thread.tid == starter.tid) {
            continue;
        }
        const bool batch = thread.name == "kelvane-cpu" || thread.name == "kelvane-ne";
        EXPECT_EQ(thread.policy, batch ? SCHED_BATCH : SCHED_OTHER) << thread.name;
        EXPECT_EQ(thread.nice, starter.nice) << thread.name;
    }
    const ThreadScheduling after = currentThreadScheduling();
    EXPECT_EQ(after.policy, starter.policy);
    EXPECT_EQ(after.nice, starter.nice);
    controller.stopAll();
}

TEST_F(StressControllerTest, StopAllOnANewControllerChangesNothing)
{
    StressController controller(services);
    // Three processors: one for the system, the rest taken by the GPU and
    // Neural Engine load that run on them here; one CPU worker all the same.
    EXPECT_EQ(controller.cpuWorkerCount(), 1);
    controller.stopAll();
    EXPECT_TRUE(controller.cpuWorkers().empty());
    EXPECT_EQ(controller.gpuEngine(), nullptr);
    EXPECT_EQ(controller.neEngine(), nullptr);
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(EngineThreads::shared().runningCount(), 0u);
}

TEST_F(StressControllerTest, StopAllEndsEveryCPUWorkerAtItsNextCheck)
{
    StressController controller(services);
    controller.startCPU(2);
    ASSERT_EQ(controller.cpuWorkers().size(), 2u);
    std::vector<std::weak_ptr<CPUStressWorker>> workers;
    for (const auto& worker : controller.cpuWorkers()) {
        EXPECT_TRUE(worker->shouldRun());
        workers.push_back(worker);
    }
    EXPECT_EQ(EngineThreads::shared().runningCount(), 2u);

    controller.stopAll();
    EXPECT_TRUE(controller.cpuWorkers().empty());
    EXPECT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 2s));
    for (const auto& worker : workers) {
        EXPECT_TRUE(worker.expired());
    }
}

TEST_F(StressControllerTest, AOneProcessorMachineRunsOneWorker)
{
    processInfo.processorCount = 1;
    StressController controller(services);
    controller.startCPU();
    ASSERT_EQ(controller.cpuWorkers().size(), 1u);
    EXPECT_TRUE(controller.cpuWorkers().front()->shouldRun());
    EXPECT_FALSE(controller.cpuWorkers().front()->start()) << "a worker starts its loop once";
    controller.stopAll();
    EXPECT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 2s));
}

TEST_F(StressControllerTest, StartingTwiceLeavesOnlyTheSecondSetRunning)
{
    StressController controller(services);
    controller.startCPU(3);
    const std::vector<std::weak_ptr<CPUStressWorker>> first(controller.cpuWorkers().begin(),
                                                            controller.cpuWorkers().end());
    controller.startCPU(2);
    ASSERT_EQ(controller.cpuWorkers().size(), 2u);
    // The first set is released without being told to stop: its loops end at
    // their next pass, the second set spins on.
    EXPECT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(2, 2s));
    for (const auto& worker : first) {
        EXPECT_TRUE(worker.expired());
    }
    EXPECT_FALSE(EngineThreads::shared().waitUntilRunningAtMost(1, 50ms));
    controller.startCPU(0);
    EXPECT_TRUE(controller.cpuWorkers().empty());
    EXPECT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 2s));
}

TEST_F(StressControllerTest, WithoutTheModelTheCPUAndGPULoadRunAllTheSame)
{
    services.neuralEngineModelURL = [] {
        return std::optional(std::filesystem::path("/nonexistent/ANEStress.mlmodelc"));
    };
    StressController controller(services);
    EXPECT_FALSE(controller.startAll());
    ASSERT_NE(controller.gpuEngine(), nullptr);
    EXPECT_TRUE(controller.gpuEngine()->isRunning());
    ASSERT_NE(controller.neEngine(), nullptr);
    EXPECT_FALSE(controller.neEngine()->isRunning());
    const std::size_t gpuWorkers = controller.gpuEngine()->commandQueueCount();
    const auto cpuWorkers = static_cast<std::size_t>(controller.cpuWorkerCount());
    EXPECT_EQ(controller.cpuWorkers().size(), cpuWorkers);
    EXPECT_EQ(EngineThreads::shared().runningCount(), cpuWorkers + gpuWorkers);

    controller.stopAll();
    EXPECT_EQ(controller.gpuEngine(), nullptr);
    EXPECT_EQ(controller.neEngine(), nullptr);
    EXPECT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 2s));
}

TEST_F(StressControllerTest, APreparedStartDoesNotRepeatTheTrialLoad)
{
    // Every load of the model asks where the package is.
    std::mutex mutex;
    std::condition_variable asked;
    int loads = 0;
    services.neuralEngineModelURL = [&] {
        std::lock_guard lock(mutex);
        ++loads;
        asked.notify_all();
        return std::optional(bundledModel());
    };
    StressController controller(services);
    ASSERT_TRUE(controller.prepareNeuralEngine());
    ASSERT_NE(controller.neEngine(), nullptr);
    EXPECT_TRUE(controller.neEngine()->modelLoaded());
    EXPECT_FALSE(controller.neEngine()->isRunning());
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(loads, 1);
    }

    EXPECT_TRUE(controller.neEngine()->start());
    controller.startGPU();
    controller.startCPU(controller.cpuWorkerCount());
    // The trial load and one per worker.
    const int expected = 1 + controller.neEngine()->workers();
    std::unique_lock lock(mutex);
    EXPECT_TRUE(asked.wait_for(lock, 10s, [&] { return loads == expected; }));
    lock.unlock();
    EXPECT_TRUE(eventually([&] { return controller.neEngine()->completedInferences() > 0; }));

    controller.stopAll();
    lock.lock();
    EXPECT_EQ(loads, expected);
}

namespace {

// Prepares the controller's Neural Engine engine and waits for the end;
// whether the model loaded (nothing when the end did not come).
std::optional<bool> prepareNeuralEngineAndWait(StressController& controller)
{
    auto done = std::make_shared<std::promise<bool>>();
    controller.prepareNeuralEngine([done](bool loaded) { done->set_value(loaded); });
    auto ended = done->get_future();
    return ended.wait_for(30s) == std::future_status::ready ? std::optional(ended.get()) : std::nullopt;
}

// Starts the preparation of the controller's GPU engine; true once it ended.
std::function<bool()> prepareGPU(StressController& controller)
{
    auto done = std::make_shared<std::promise<void>>();
    controller.prepareGPU([done] { done->set_value(); });
    return [ended = done->get_future().share()] { return ended.wait_for(30s) == std::future_status::ready; };
}

}  // namespace

TEST_F(StressControllerTest, PreparationsRunOffTheCallersThreadAndTheStartsTakeOverWhatTheyMade)
{
    // Where the model is looked up and the GPU device found: on the
    // preparation's thread, never on the caller's once it is done.
    std::mutex mutex;
    std::vector<std::thread::id> lookUps;
    const auto lookedUp = [&] {
        std::lock_guard lock(mutex);
        lookUps.push_back(std::this_thread::get_id());
    };
    services.neuralEngineModelURL = [&] {
        lookedUp();
        return std::optional(bundledModel());
    };
    services.gpuDevice = [&] {
        lookedUp();
        return gpu::Device::systemDefault();
    };
    StressController controller(services);
    EXPECT_EQ(prepareNeuralEngineAndWait(controller), true);
    EXPECT_TRUE(prepareGPU(controller)());
    EXPECT_EQ(controller.neEngine(), nullptr) << "taken over only by a start";
    EXPECT_EQ(controller.gpuEngine(), nullptr);
    ASSERT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 10s));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(lookUps.size(), 2u);
        for (const auto& thread : lookUps) {
            EXPECT_NE(thread, std::this_thread::get_id());
        }
        lookUps.clear();
    }

    EXPECT_TRUE(controller.startNeuralEngine());
    controller.startGPU();
    controller.startCPU();
    EXPECT_EQ(log.lines().filter(QStringLiteral("GPUStressEngine: started")).size(), 1);
    EXPECT_TRUE(controller.gpuEngine()->isRunning());
    EXPECT_TRUE(eventually([&] { return controller.neEngine()->completedInferences() > 0; }));
    controller.stopAll();
    ASSERT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 10s));
    std::lock_guard lock(mutex);
    // Each Neural Engine worker loads its own model; nothing else was looked
    // up on this thread.
    EXPECT_EQ(std::count(lookUps.begin(), lookUps.end(), std::this_thread::get_id()), 0);
}

TEST_F(StressControllerTest, APlainStartAfterAFailedModelLoadRunsCPUAndGPUAndDoesNotTryAgain)
{
    int lookUps = 0;
    services.neuralEngineModelURL = [&lookUps] {
        ++lookUps;
        return std::optional(std::filesystem::path("/nonexistent/ANEStress.mlmodelc"));
    };
    StressController controller(services);
    EXPECT_EQ(prepareNeuralEngineAndWait(controller), false);
    EXPECT_TRUE(prepareGPU(controller)());
    ASSERT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 10s));

    EXPECT_FALSE(controller.startAll());
    EXPECT_EQ(lookUps, 1);
    EXPECT_TRUE(controller.gpuEngine()->isRunning());
    EXPECT_FALSE(controller.neEngine()->isRunning());
    EXPECT_EQ(controller.cpuWorkers().size(), static_cast<std::size_t>(controller.cpuWorkerCount()));
    controller.stopAll();
}

TEST_F(StressControllerTest, WhatAPreparationMakesAfterAStopIsNeverStarted)
{
    HoldGate gate;
    gate.hold();
    services.gpuDevice = [&gate] {
        gate.pass();
        return gpu::Device::systemDefault();
    };
    StressController controller(services);
    ASSERT_EQ(prepareNeuralEngineAndWait(controller), true);
    const auto gpuPrepared = prepareGPU(controller);
    EXPECT_TRUE(gate.waitForArrivals(1));
    controller.stopAll();  // returns while the preparation is held
    gate.release();
    EXPECT_TRUE(gpuPrepared());
    ASSERT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 10s));

    EXPECT_FALSE(controller.startNeuralEngine()) << "the prepared engine went with the stop";
    EXPECT_EQ(controller.neEngine(), nullptr);
    EXPECT_TRUE(log.lines().filter(QStringLiteral("GPUStressEngine")).isEmpty());
    EXPECT_EQ(EngineThreads::shared().runningCount(), 0u);
}

TEST_F(StressControllerTest, AReplacedNeuralEngineEngineIsStoppedAndTheLastStopsWithItsController)
{
    {
        StressController controller(services);
        ASSERT_TRUE(controller.startAll());
        const std::weak_ptr<NEStressEngine> first = controller.neEngine();
        // Its workers hold the engine until they find it stopped: a start that
        // replaced it without stopping it would leave it running for good.
        ASSERT_TRUE(controller.startAll());
        EXPECT_TRUE(eventually([&] { return first.expired(); }));
        EXPECT_TRUE(controller.neEngine()->isRunning());
    }
    EXPECT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 10s));
}

namespace {

// Engine threads of this process still there (their names begin "kelvane-").
// The OpenCL implementation's worker threads carry the GPU engine's device
// name ("kelvane-gpu-cl") but are its own: they are not engine threads.
int engineThreadsAlive()
{
    int alive = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        alive += name.starts_with("kelvane-") && name != "kelvane-gpu-cl" ? 1 : 0;
    }
    return alive;
}

// Runs after every exit-time destructor registered later, the registry's too.
void failUnlessEveryEngineThreadEnded()
{
    if (engineThreadsAlive() != 0) {
        std::_Exit(3);
    }
}

}  // namespace

// Runs in a child process that exits with the whole load running and the
// next test's engines being prepared, and never stops them: the quit paths
// that skip the orderly stop.
TEST_F(StressControllerTest, ExitingWithTheLoadRunningStopsAndJoinsEveryEngineThread)
{
    if (std::getenv("KELVANE_EXIT_WITH_LOAD") != nullptr) {
        std::atexit(failUnlessEveryEngineThreadEnded);
        auto* controller = new StressController(services);  // never destroyed
        ASSERT_TRUE(controller->startAll());
        ASSERT_TRUE(eventually([&] { return controller->neEngine()->completedInferences() > 0; }));
        controller->prepareNeuralEngine([](bool) {});
        controller->prepareGPU([] {});
        ASSERT_GT(engineThreadsAlive(), 0);
        std::exit(0);
    }
    runThisTestInAChild({{"KELVANE_EXIT_WITH_LOAD", "1"}});
}
