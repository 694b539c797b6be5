#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "EngineTesting.h"
#include "HoldGate.h"
#include "RecordingEngineActivity.h"
#include "engines/GPUStressEngine.h"
#include "engines/StressController.h"
#include "TemporaryDirectory.h"
#include "QStringPrinter.h"

using namespace std::chrono_literals;
namespace gpu = platform::gpu;

namespace {

class GPUStressEngineTest : public ::testing::Test {
protected:
    GPUStressEngineTest() { services.engineActivity = &activity; }
    // Runs after the test body's local engines and controllers are gone but before the fixture's
    // members are, so a worker still winding down reports to a live recorder and log.
    ~GPUStressEngineTest() override { expectAllEngineThreadsEnd(); }

    RecordingEngineActivity activity;
    LogRecorder log;
    // Must stay declared after log: members are initialized in declaration order and this
    // initializer calls log.sink().
    StressServices services{.log = log.sink()};
};

const QString noDeviceLine = QStringLiteral("GPUStressEngine: start failed — pipeline=false, queues=0, buffers=0");

// The system's device, except that the first command buffer that each of its
// queues runs waits in a gate before it completes: where a real device
// builds the kernel's code for its thread groups (PoCL compiles it then).
class FirstRunGatedDevice final : public gpu::Device {
public:
    // The gate is held by reference and touched only in waitUntilCompleted(), so it must outlive
    // the last wait on a wrapped buffer.
    FirstRunGatedDevice(std::shared_ptr<gpu::Device> inner, HoldGate& gate)
        : inner_(std::move(inner))
        , gate_(gate)
    {}

    const std::string& name() const override { return inner_->name(); }
    gpu::DeviceType type() const override { return inner_->type(); }
    unsigned computeUnits() const override { return inner_->computeUnits(); }
    std::shared_ptr<gpu::CommandQueue> newCommandQueue() override
    {
        auto queue = inner_->newCommandQueue();
        // A null queue passes through as null, so the engine sees the same failure as from the
        // plain device. A wrapped queue has its own ran_ flag, so two queues give two gated runs.
        return queue != nullptr ? std::make_shared<Queue>(std::move(queue), gate_) : nullptr;
    }
    std::shared_ptr<gpu::Library> newLibrary(const std::string& source, const gpu::CompileOptions& options,
                                             gpu::Error* error) override
    {
        return inner_->newLibrary(source, options, error);
    }
    std::shared_ptr<gpu::ComputePipelineState> newComputePipelineState(const gpu::Function& function,
                                                                       gpu::Error* error) override
    {
        return inner_->newComputePipelineState(function, error);
    }
    std::shared_ptr<gpu::Buffer> newBuffer(std::size_t length) override { return inner_->newBuffer(length); }

private:
    class FirstRun final : public gpu::CommandBuffer {
    public:
        FirstRun(std::shared_ptr<gpu::CommandBuffer> inner, HoldGate& gate)
            : inner_(std::move(inner))
            , gate_(gate)
        {}
        std::shared_ptr<gpu::ComputeCommandEncoder> computeCommandEncoder() override
        {
            return inner_->computeCommandEncoder();
        }
        void commit() override { inner_->commit(); }
        // commit() has already gone through to the real device, so the gate holds back the waiting
        // thread, not the work itself. Passing the gate first makes the run look unfinished for as
        // long as the gate is held.
        void waitUntilCompleted() override
        {
            gate_.pass();
            inner_->waitUntilCompleted();
        }
        gpu::CommandBufferStatus status() const override { return inner_->status(); }
        std::optional<gpu::Error> error() const override { return inner_->error(); }

    private:
        std::shared_ptr<gpu::CommandBuffer> inner_;
        HoldGate& gate_;
    };
    class Queue final : public gpu::CommandQueue {
    public:
        Queue(std::shared_ptr<gpu::CommandQueue> inner, HoldGate& gate)
            : inner_(std::move(inner))
            , gate_(gate)
        {}
        std::shared_ptr<gpu::CommandBuffer> commandBuffer() override
        {
            auto buffer = inner_->commandBuffer();
            // The null test comes first so that a failed request does not use up the queue's one
            // gated run. exchange() returns the old value: the first buffer sees false and is
            // wrapped, later ones see true and go out plain, even if two threads ask at once.
            if (buffer == nullptr || ran_.exchange(true)) {
                return buffer;
            }
            return std::make_shared<FirstRun>(std::move(buffer), gate_);
        }

    private:
        std::shared_ptr<gpu::CommandQueue> inner_;
        HoldGate& gate_;
        std::atomic<bool> ran_{false};
    };

    std::shared_ptr<gpu::Device> inner_;
    HoldGate& gate_;
};

}  // namespace

TEST(GPULoadShape, TheFullDispatchOnAGPUAndAShortOneOnACPUDevice)
{
    struct Case {
        gpu::DeviceType type;
        unsigned computeUnits;
        GPULoadShape expected;
    };
    // On a processor the grid is 16 per compute unit: 8 units give 128 and 2 give 32. Zero units
    // count as one and give 16, while 1,000,000 units would give 16,000,000 and are cut to
    // 4,194,304. The other device types get one fixed shape, whatever their unit count.
    const std::vector<Case> cases = {
        {gpu::DeviceType::gpu, 38, {8, 4'194'304, 32'768}},
        {gpu::DeviceType::accelerator, 4, {8, 4'194'304, 32'768}},
        // The first grid is small: it ends quickly on processors that the
        // load already holds, and grows from there.
        {gpu::DeviceType::cpu, 8, {2, 128, 1024}},
        {gpu::DeviceType::cpu, 2, {2, 32, 1024}},
        {gpu::DeviceType::cpu, 0, {2, 16, 1024}},
        {gpu::DeviceType::cpu, 1'000'000, {2, 4'194'304, 1024}},  // never past the buffer
    };
    for (const Case& test : cases) {
        const auto shape = GPULoadShape::forDevice(test.type, test.computeUnits);
        EXPECT_EQ(shape.maxQueues, test.expected.maxQueues) << test.computeUnits;
        EXPECT_EQ(shape.gridWidth, test.expected.gridWidth) << test.computeUnits;
        EXPECT_EQ(shape.iterations, test.expected.iterations) << test.computeUnits;
    }
}

TEST_F(GPUStressEngineTest, RunsOnTheSystemDeviceAndEveryWorkerEndsPromptlyAfterStopAll)
{
    ASSERT_NE(gpu::Device::systemDefault(), nullptr) << "this machine needs an OpenCL device (PoCL)";
    EXPECT_EQ(gpuDeviceName(), QString::fromStdString(gpu::Device::systemDefault()->name()));

    StressController controller(services);
    controller.startGPU();
    const auto& engine = controller.gpuEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->hasPipeline());
    const std::size_t workers = engine->commandQueueCount();
    EXPECT_EQ(engine->bufferCount(), workers);
    EXPECT_EQ(workers, engine->loadShape().maxQueues);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("GPUStressEngine: started (%1 workers)").arg(workers)});
    EXPECT_EQ(EngineThreads::shared().runningCount(), workers);
    EXPECT_TRUE(engine->isRunning());

    // Busy all the time once the dispatches flow. The first dispatch also
    // builds the device code; a few windows later every queue is past it.
    ASSERT_TRUE(activity.waitForGpu(RecordingEngineActivity::atLeast(4, 0.9), 30s));

    controller.stopAll();
    // A worker can leave only between dispatches, so this limit also bounds how long a single
    // dispatch may take.
    EXPECT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 200ms)) << "a worker outlived its dispatch in flight";
    ASSERT_FALSE(activity.gpuFractions().empty());
    // Read after the workers have ended, so no busy fraction of theirs can follow the final 0.0.
    EXPECT_EQ(activity.gpuFractions().back(), 0.0) << "the idle GPU is published when the engine goes";
}

TEST_F(GPUStressEngineTest, TheKernelFirstRunsWhileTheEngineIsBuiltNotInADispatchThatAStopWaitsFor)
{
    HoldGate gate;
    gate.hold();
    ASSERT_NE(gpu::Device::systemDefault(), nullptr);
    auto device = std::make_shared<FirstRunGatedDevice>(gpu::Device::systemDefault(), gate);
    // The lambda keeps its own reference to the device, and the engine gets the gated one instead
    // of looking up the system's.
    services.gpuDevice = [device] { return std::shared_ptr<gpu::Device>(device); };
    const auto queues = static_cast<int>(GPULoadShape::forDevice(device->type(), device->computeUnits()).maxQueues);

    // Built on a thread of its own, as a test's preparation builds it: each
    // queue's first run, however long it takes, happens there.
    std::shared_ptr<GPUStressEngine> engine;
    // make() blocks at the held gate, so it needs another thread: this one has to see the arrival
    // and then open the gate.
    std::thread building([&] { engine = GPUStressEngine::make(services); });
    const bool firstRunWhileBuilt = gate.waitForArrivals(1, 10s);
    EXPECT_TRUE(firstRunWhileBuilt) << "the engine was built without running its kernel";
    // Without an arrival the gate stays shut on purpose. A first run that falls into a load
    // dispatch is then caught there, and the wait after stop() reports the stuck worker.
    if (firstRunWhileBuilt) {
        gate.release();
    }
    // The join must come before engine is read, because the other thread assigns it.
    building.join();
    ASSERT_EQ(static_cast<int>(engine->commandQueueCount()), queues);
    // One gated run per queue: a processor device with two queues gives two arrivals. Later runs
    // are not wrapped and add none.
    EXPECT_EQ(gate.arrivals(), firstRunWhileBuilt ? queues : 0);

    // The load's dispatches are past that: a stop takes effect at once.
    engine->start();
    ASSERT_TRUE(eventually([&] { return engine->completedThreads() > 0 || gate.arrivals() >= queues; }));
    engine->stop();
    EXPECT_TRUE(EngineThreads::shared().waitUntilRunningAtMost(0, 5s)) << "a worker waits in its first run";
    // Frees workers still held when the check above failed, so that they can end before the
    // fixture looks for leftover threads.
    gate.release();
}

TEST_F(GPUStressEngineTest, ASecondStartLogsAndStartsNothing)
{
    auto engine = GPUStressEngine::make(services);
    engine->start();
    engine->start();
    EXPECT_EQ(log.lines().size(), 1);
    // A second set of workers would show here as twice the queue count.
    EXPECT_EQ(EngineThreads::shared().runningCount(), engine->commandQueueCount());
    engine->stop();
    EXPECT_FALSE(engine->isRunning());
}

TEST_F(GPUStressEngineTest, WithoutADeviceTheStartFailsAndNothingRuns)
{
    services.gpuDevice = [] { return std::shared_ptr<gpu::Device>(); };
    // make() still returns an engine when there is no device. The lack shows in its zero counts,
    // and start() is what reports it.
    auto engine = GPUStressEngine::make(services);
    EXPECT_EQ(engine->commandQueueCount(), 0u);
    EXPECT_EQ(engine->bufferCount(), 0u);
    EXPECT_FALSE(engine->hasPipeline());
    engine->start();
    EXPECT_EQ(log.lines(), QStringList{noDeviceLine});
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(EngineThreads::shared().runningCount(), 0u);
    EXPECT_TRUE(activity.gpuFractions().empty());
}

// Runs in a child process, whose first device look-up is the engine's.
TEST_F(GPUStressEngineTest, TheDevicesOwnWorkerThreadsCarryTheEnginesName)
{
    // The variable selects the role: set, this process is the child and does the checks; unset, it
    // is the parent that launches the child.
    if (std::getenv("KELVANE_EXPECT_NAMED_DEVICE_THREADS") != nullptr) {
        ASSERT_NE(gpuDeviceName(), QStringLiteral("GPU non disponibile"));
        // No engine has started: every thread so named is the OpenCL
        // implementation's, whose work the kernel then accounts to the engine.
        std::size_t named = 0;
        // Linux lists one directory per thread here. Its comm file holds the thread's name, cut to
        // 15 characters, which the 14 of "kelvane-gpu-cl" fit. A thread that ends during the walk
        // leaves the name empty and is not counted.
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            named += name == "kelvane-gpu-cl" ? 1 : 0;
        }
        EXPECT_GT(named, 0u);
        // Without this return the child would go on to launch a child of its own, and so on
        // without end.
        return;
    }
    const std::string output = runThisTestInAChild({{"KELVANE_EXPECT_NAMED_DEVICE_THREADS", "1"}});
    // Asking for one passed test also catches a child whose filter matched nothing, since that run
    // reports 0 tests. The child's output is shown on failure.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Runs in a child process whose OpenCL loader finds no platform at all.
TEST_F(GPUStressEngineTest, WithoutAnOpenCLPlatformTheSystemHasNoGPU)
{
    if (std::getenv("KELVANE_EXPECT_NO_OPENCL") != nullptr) {
        EXPECT_EQ(gpu::Device::systemDefault(), nullptr);
        EXPECT_EQ(gpuDeviceName(), QStringLiteral("GPU non disponibile"));
        auto engine = GPUStressEngine::make(services);
        engine->start();
        EXPECT_EQ(log.lines(), QStringList{noDeviceLine});
        EXPECT_EQ(EngineThreads::shared().runningCount(), 0u);
        return;
    }
    // The OpenCL loader looks for its vendor files in this directory and finds none. The directory
    // has to exist until the child has ended.
    TemporaryDirectory noVendors;
    const std::string output =
        runThisTestInAChild({{"OCL_ICD_VENDORS", noVendors.path().string()}, {"KELVANE_EXPECT_NO_OPENCL", "1"}});
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}
