// The load engines: how fully they load the machine and how quickly they stop.
//
//   CPUWorkerLoad       each CPU worker's CPU time over wall time for 5 s (goal >= 0.99),
//                       and its runnable time over wall time
//   GPUDispatch         one dispatch of the GPU engine's shape on the system device,
//                       alone (queues:1) and beside a second queue (queues:2)
//   GPUStop             from stopAll() to the last GPU worker ended
//   NEPrediction        one Neural Engine prediction (fresh random input), one thread
//   NEEngine            predictions per second per worker with the eight workers running
//
// scripts/bench-engines runs this beside stress-ng.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "engines/ANEStress.h"
#include "engines/EngineThreads.h"
#include "engines/NEStressEngine.h"
#include "Platform/GpuCompute.h"
#include "engines/StressController.h"

using namespace std::chrono_literals;
namespace gpu = platform::gpu;
namespace ml = platform::ml;

namespace {

using Clock = std::chrono::steady_clock;

StressServices quietServices()
{
    StressServices services{.log = LogSink::discard()};
    services.neuralEngineModelURL = [] {
        return std::optional(std::filesystem::path(KELVANE_TEST_BUNDLE_DIR) / "Contents" / "Resources" /
                             "ANEStress.mlmodelc");
    };
    return services;
}

// Per thread of this process with that name: nanoseconds on a processor and
// nanoseconds runnable (on a processor or waiting in the run queue).
struct ThreadTimes {
    double onCpu = 0;
    double runnable = 0;
};
std::map<std::string, ThreadTimes> threadTimes(const std::string& name)
{
    std::map<std::string, ThreadTimes> times;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name) {
            continue;
        }
        std::ifstream schedstat(task.path() / "schedstat");
        double onCpu = 0;
        double waiting = 0;
        if (schedstat >> onCpu >> waiting) {
            times[task.path().filename().string()] = ThreadTimes{onCpu, onCpu + waiting};
        }
    }
    return times;
}

void CPUWorkerLoad(benchmark::State& state)
{
    const int workers = StressController::cpuWorkerCount(static_cast<int>(std::thread::hardware_concurrency()));
    double lowest = 1;
    double mean = 0;
    double runnableLowest = 1;
    for (auto _ : state) {
        StressController controller(quietServices());
        controller.startCPU(workers);
        std::this_thread::sleep_for(50ms);  // every worker is on its way
        const auto before = threadTimes("kelvane-cpu");
        const auto start = Clock::now();
        std::this_thread::sleep_for(5s);
        const auto after = threadTimes("kelvane-cpu");
        const double wall = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        controller.stopAll();
        EngineThreads::shared().waitUntilRunningAtMost(0, 10s);
        double sum = 0;
        for (const auto& [thread, end] : after) {
            const double ratio = (end.onCpu - before.at(thread).onCpu) / wall;
            lowest = std::min(lowest, ratio);
            sum += ratio;
            runnableLowest = std::min(runnableLowest, (end.runnable - before.at(thread).runnable) / wall);
        }
        mean = sum / static_cast<double>(after.size());
        state.SetIterationTime(wall / 1e9);
    }
    state.counters["workers"] = workers;
    state.counters["cpu_over_wall_min"] = lowest;
    state.counters["cpu_over_wall_mean"] = mean;
    // Below 1 only when a worker blocks or sleeps; outside load does not lower it.
    state.counters["runnable_over_wall_min"] = runnableLowest;
}
BENCHMARK(CPUWorkerLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

struct Dispatcher {
    std::shared_ptr<gpu::CommandQueue> queue;
    std::shared_ptr<gpu::ComputePipelineState> pipeline;
    std::shared_ptr<gpu::Buffer> buffer;
    GPULoadShape shape;

    bool dispatch() const
    {
        auto commandBuffer = queue->commandBuffer();
        auto encoder = commandBuffer->computeCommandEncoder();
        encoder->setComputePipelineState(pipeline);
        encoder->setBuffer(buffer, 0, 0);
        encoder->dispatchThreads({shape.gridWidth, 1, 1}, {pipeline->threadExecutionWidth(), 1, 1});
        encoder->endEncoding();
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
        return commandBuffer->status() == gpu::CommandBufferStatus::completed;
    }
};

std::optional<Dispatcher> makeDispatcher(const std::shared_ptr<gpu::ComputePipelineState>& pipeline,
                                         const GPULoadShape& shape)
{
    auto device = gpu::Device::systemDefault();
    Dispatcher dispatcher{device->newCommandQueue(), pipeline, device->newBuffer(GPUStressEngine::bufferLength),
                          shape};
    if (dispatcher.queue == nullptr || dispatcher.buffer == nullptr) {
        return std::nullopt;
    }
    return dispatcher;
}

void GPUDispatch(benchmark::State& state)
{
    auto device = gpu::Device::systemDefault();
    if (device == nullptr) {
        state.SkipWithError("no GPU device");
        return;
    }
    const auto shape = GPULoadShape::forDevice(device->type(), device->computeUnits());
    gpu::CompileOptions options;
    options.preprocessorMacros.emplace_back("BURN_ITERATIONS", std::to_string(shape.iterations) + "u");
    auto library = device->newLibrary(GPUStressEngine::kernelSource, options, nullptr);
    auto pipeline = device->newComputePipelineState(*library->newFunction("burn"), nullptr);
    const auto measured = makeDispatcher(pipeline, shape);
    measured->dispatch();  // builds the device code

    std::atomic<bool> running{true};
    std::thread other;
    if (state.range(0) == 2) {
        other = std::thread([&, background = makeDispatcher(pipeline, shape)] {
            while (running) {
                background->dispatch();
            }
        });
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        measured->dispatch();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    running = false;
    if (other.joinable()) {
        other.join();
    }
    state.counters["grid"] = static_cast<double>(shape.gridWidth);
    state.counters["iterations"] = shape.iterations;
    state.SetLabel(device->name());
}
BENCHMARK(GPUDispatch)->ArgName("queues")->Arg(1)->Arg(2)->UseManualTime()->MinTime(3)->Unit(benchmark::kMillisecond);

void GPUStop(benchmark::State& state)
{
    double slowest = 0;
    for (auto _ : state) {
        StressController controller(quietServices());
        controller.startGPU();
        std::this_thread::sleep_for(1s);  // past the first dispatch
        const auto start = Clock::now();
        controller.stopAll();
        EngineThreads::shared().waitUntilRunningAtMost(0, 10s);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        slowest = std::max(slowest, seconds * 1000);
        state.SetIterationTime(seconds);
    }
    state.counters["slowest_ms"] = slowest;
}
BENCHMARK(GPUStop)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void NEPrediction(benchmark::State& state)
{
    const auto model = ANEStress::load(quietServices().neuralEngineModelURL(), NEStressEngine::modelConfiguration());
    if (!model) {
        state.SkipWithError("no model");
        return;
    }
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (auto _ : state) {
        auto array = ml::MultiArray::make({1, 1, 1024}, ml::MultiArrayDataType::float32);
        for (std::size_t i = 0; i < array->count(); ++i) {
            array->setValue(i, uniform(random));
        }
        benchmark::DoNotOptimize(model->prediction(ANEStressInput(std::move(array)), {}));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(NEPrediction)->Unit(benchmark::kMicrosecond);

void NEEngine(benchmark::State& state)
{
    double perWorker = 0;
    for (auto _ : state) {
        auto engine = NEStressEngine::make(quietServices());
        engine->start();
        std::this_thread::sleep_for(500ms);  // every worker has loaded its model
        const auto before = engine->completedInferences();
        const auto start = Clock::now();
        std::this_thread::sleep_for(3s);
        const auto done = engine->completedInferences() - before;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        engine->stop();
        engine.reset();
        EngineThreads::shared().waitUntilRunningAtMost(0, 10s);
        perWorker = static_cast<double>(done) / seconds / NEStressEngine::workerCount;
        state.SetIterationTime(seconds);
    }
    state.counters["predictions_per_s_per_worker"] = perWorker;
}
BENCHMARK(NEEngine)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
