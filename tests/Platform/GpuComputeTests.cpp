/*
 * Drives the OpenCL wrapper from finding a device to a finished command buffer. The fixture
 * fetches the system device before each of its tests and builds pipelines in one chain: source to
 * library, library to function, function to pipeline state. A dispatch then has its own order:
 * buffer, queue, command buffer, encoder, endEncoding, commit, wait. Failures show up as null
 * results, as an Error with a domain and code, or as a command buffer in the error state. The last
 * two tests cover how many workers a CPU device gets and how the kernel schedules them.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include "Platform/GpuCompute.h"
#include "ThreadScheduling.h"

namespace gpu = platform::gpu;

namespace {

// FACTOR is not defined in the source, so this compiles only when the options supply the macro.
// The second kernel takes two buffers, which lets a test leave one of them unbound.
const char* const doubleKernel = R"CL(
__kernel void twice(__global float* values) { values[get_global_id(0)] *= FACTOR; }
__kernel void sum(__global float* values, __global float* total) { total[0] += values[get_global_id(0)]; }
)CL";

class GpuComputeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = gpu::Device::systemDefault();
        // A fatal failure in SetUp keeps the test body from running, so the tests use the device
        // without checking it again.
        ASSERT_NE(device, nullptr) << "this machine needs an OpenCL device (PoCL)";
    }

    // Gives null after a failed step. The EXPECT checks only record the failure, because a fatal
    // ASSERT cannot be used in a function that returns a value; callers must therefore assert on
    // the result before using it.
    std::shared_ptr<gpu::ComputePipelineState> pipeline(const char* name)
    {
        gpu::CompileOptions options;
        options.preprocessorMacros.emplace_back("FACTOR", "2.0f");
        gpu::Error error;
        auto library = device->newLibrary(doubleKernel, options, &error);
        EXPECT_NE(library, nullptr) << error.message;
        if (library == nullptr) {
            return nullptr;
        }
        auto function = library->newFunction(name);
        EXPECT_NE(function, nullptr);
        return function ? device->newComputePipelineState(*function, &error) : nullptr;
    }

    std::shared_ptr<gpu::Device> device;
};

}  // namespace

TEST_F(GpuComputeTest, TheSystemDeviceIsFoundOnceWithItsName)
{
    EXPECT_EQ(gpu::Device::systemDefault(), device);
    EXPECT_FALSE(device->name().empty());
    EXPECT_GE(device->computeUnits(), 1u);
}

TEST_F(GpuComputeTest, CompileProblemsGiveNothingAndSayWhy)
{
    gpu::Error error;
    EXPECT_EQ(device->newLibrary("__kernel void broken(__global float* v) { v[0] = undeclared; }", {}, &error),
              nullptr);
    EXPECT_EQ(error.domain, "GpuCompute");
    EXPECT_EQ(error.code, 1);
    EXPECT_NE(error.message.find("undeclared"), std::string::npos) << error.message;

    // A macro is a name and a plain value; nothing else reaches the compiler's options.
    gpu::CompileOptions options;
    // The space would turn the rest of the value into a compiler option of its own. The refusal
    // has its own code, 6, apart from the 1 of a failed compilation.
    options.preprocessorMacros.emplace_back("FACTOR", "2 -cl-opt-disable");
    // Cleared so that the code checked next can only come from the second call.
    error = {};
    EXPECT_EQ(device->newLibrary(doubleKernel, options, &error), nullptr);
    EXPECT_EQ(error.code, 6);

    options.preprocessorMacros = {{"FACTOR", "2.0f"}};
    // The same source now compiles, which pins the refusal above on the macro's value. The error
    // argument may be null.
    auto library = device->newLibrary(doubleKernel, options, nullptr);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->newFunction("missing"), nullptr);
    ASSERT_NE(library->newFunction("twice"), nullptr);
    EXPECT_EQ(library->newFunction("twice")->name(), "twice");
}

TEST_F(GpuComputeTest, ACommandBufferRunsItsDispatchAndCompletes)
{
    auto state = pipeline("twice");
    ASSERT_NE(state, nullptr);
    EXPECT_GE(state->threadExecutionWidth(), 1u);
    EXPECT_GE(state->maxTotalThreadsPerThreadgroup(), state->threadExecutionWidth());
    auto buffer = device->newBuffer(4096 * sizeof(float));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->length(), 4096 * sizeof(float));
    EXPECT_EQ(device->newBuffer(0), nullptr);

    auto queue = device->newCommandQueue();
    ASSERT_NE(queue, nullptr);
    auto commandBuffer = queue->commandBuffer();
    ASSERT_NE(commandBuffer, nullptr);
    EXPECT_EQ(commandBuffer->status(), gpu::CommandBufferStatus::notEnqueued);
    auto encoder = commandBuffer->computeCommandEncoder();
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(commandBuffer->computeCommandEncoder(), nullptr) << "one encoder at a time";
    encoder->setComputePipelineState(state);
    encoder->setBuffer(buffer, 0, 0);
    // 4096 is not a multiple of 3: the group size is left to the device.
    encoder->dispatchThreads({4096, 1, 1}, {3, 1, 1});
    encoder->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    EXPECT_EQ(commandBuffer->status(), gpu::CommandBufferStatus::completed);
    EXPECT_FALSE(commandBuffer->error().has_value());
    EXPECT_EQ(commandBuffer->computeCommandEncoder(), nullptr) << "no encoding after commit";
}

TEST_F(GpuComputeTest, WorkThatCannotBeEnqueuedEndsInErrorAtOnce)
{
    auto state = pipeline("sum");
    ASSERT_NE(state, nullptr);
    auto queue = device->newCommandQueue();
    auto buffer = device->newBuffer(1024);
    ASSERT_NE(buffer, nullptr);

    auto commandBuffer = queue->commandBuffer();
    auto encoder = commandBuffer->computeCommandEncoder();
    encoder->setComputePipelineState(state);
    encoder->setBuffer(buffer, 0, 0);  // argument 1 is never bound
    // 256 floats of 4 bytes fill the 1024-byte buffer exactly, so the unbound argument is the only
    // thing wrong with this dispatch.
    encoder->dispatchThreads({256, 1, 1}, {8, 1, 1});
    encoder->endEncoding();
    commandBuffer->commit();
    // Read before any wait: the failure must already be recorded when commit returns. The wait
    // that follows must then return too, although nothing was enqueued.
    EXPECT_EQ(commandBuffer->status(), gpu::CommandBufferStatus::error);
    commandBuffer->waitUntilCompleted();
    ASSERT_TRUE(commandBuffer->error().has_value());
    EXPECT_EQ(commandBuffer->error()->code, 4);
    EXPECT_NE(commandBuffer->error()->message.find("clEnqueueNDRangeKernel"), std::string::npos);

    // An encoding left open fails the commit too.
    auto unfinished = queue->commandBuffer();
    auto open = unfinished->computeCommandEncoder();
    unfinished->commit();
    EXPECT_EQ(unfinished->status(), gpu::CommandBufferStatus::error);
}

TEST(GpuComputeThreads, ACPUDeviceRunsAQuarterOfTheProcessorsAsWorkers)
{
    // A quarter rounded down, but at least one: 7 / 4 gives 1, 8 / 4 gives 2, and 0 still gives 1.
    for (auto [processors, threads] : {std::pair{0U, 1U}, {1U, 1U}, {4U, 1U}, {7U, 1U}, {8U, 2U}, {16U, 4U}}) {
        EXPECT_EQ(gpu::cpuDeviceThreadCount(processors), threads) << processors;
    }
}

TEST_F(GpuComputeTest, ACPUDevicesWorkersRunAsNormalWorkAtTheCallersNiceValue)
{
    if (device->type() != gpu::DeviceType::cpu) {
        GTEST_SKIP() << "a real GPU runs its own threads";
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the processors this process may run on, which can be fewer than the
    // machine has.
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(device->computeUnits(), gpu::cpuDeviceThreadCount(static_cast<unsigned>(CPU_COUNT(&set))));

    // PoCL's workers inherit the class of the thread that loaded it: the GPU
    // work's, which competes like any other program's threads.
    const ThreadScheduling self = currentThreadScheduling();
    std::size_t others = 0;
    for (const auto& thread : threadsOfThisProcess()) {
        if (thread.tid == self.tid) {
            continue;
        }
        ++others;
        EXPECT_EQ(thread.policy, SCHED_OTHER) << thread.name;
        EXPECT_EQ(thread.nice, self.nice) << thread.name;
    }
    // Shows that the loop really met the workers; with no other threads its checks would pass
    // without testing anything. It is a lower bound because the process may have further threads.
    EXPECT_GE(others, device->computeUnits());
    EXPECT_EQ(self.policy, SCHED_OTHER);
}
