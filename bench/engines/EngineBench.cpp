// The load engines: how fully they load the machine, how quickly a stop
// takes effect, and how free the GUI thread stays meanwhile.
//
//   CPUWorkerLoad       the CPU workers of a full test (their count on this machine) for 5 s:
//                       each worker's CPU time over wall time (goal when the machine is
//                       quiet: >= 0.99; beside other work: >= 0.8 of a stress-ng loop worker),
//                       and its runnable time over wall time
//   GPUEngineThroughput the GPU engine alone for 5 s, past its first second: the kernel's
//                       threads completed per second (goal: >= 0.8 of the plain OpenCL
//                       program bench/engines/OpenCLPeer.cpp on the same device and
//                       thread count)
//   FullTestStop        a full test prepared and started as a recorded test does (the
//                       Neural Engine, the GPU engine and the CPU workers), stopped 300 ms
//                       later: from stopAll() to the last engine thread ended (goal: p99
//                       < 100 ms); also how long the preparation took
//   GPUDispatch         one dispatch of the GPU engine's shape on the system device,
//                       alone (queues:1) and beside a second queue (queues:2)
//   GPUStop             from stopAll() to the last GPU worker ended
//   NEPrediction        one Neural Engine prediction (fresh random input), one thread
//   NEEngine            predictions per second per worker with the engine's workers running
//   EventLoop/phase:0|1|2
//                       a Qt event loop on the main thread at rest (0), while the full load
//                       of a recorded test runs (1), and while a test's engines are
//                       prepared one preparation after another (2): the delay of a 0-ms
//                       timer posted every 5 ms (p99, max), the time the idle loop takes
//                       to run a call that a thread of normal priority hands it every
//                       5 ms (p99, max) (goal for both: p99 < 50 ms), and the lateness of
//                       a 1-s precise timer standing for the monitor loop's tick (max)
//   GPUStopUnderLoad    the GPU engine started while CPU workers hold every processor,
//                       stopped alone 100 ms later: from its stop to its last worker
//                       ended (goal: every stop < 100 ms)
//
// scripts/bench-engines runs these quiet and beside a busy loop per processor,
// each beside its peer (stress-ng, the plain OpenCL program).

#include <benchmark/benchmark.h>

#include "BenchMoment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
    return values[std::min(index, values.size() - 1)];
}

// Prepares a full test as a recorded test does (the model's load, then the
// GPU engine, each on its own thread) and waits for it; whether the model
// loaded.
bool prepareFullTest(StressController& controller)
{
    auto model = std::make_shared<std::promise<bool>>();
    controller.prepareNeuralEngine([model](bool loaded) { model->set_value(loaded); });
    const bool loaded = model->get_future().get();
    auto gpu = std::make_shared<std::promise<void>>();
    controller.prepareGPU([gpu] { gpu->set_value(); });
    gpu->get_future().get();
    return loaded;
}

// Starts what prepareFullTest() made, in a recorded test's order.
void startFullTest(StressController& controller)
{
    controller.startNeuralEngine();
    controller.startGPU();
    controller.startCPU();
}

void CPUWorkerLoad(benchmark::State& state)
{
    const int workers = StressController(quietServices()).cpuWorkerCount();
    double lowest = 1;
    double mean = 0;
    double runnableLowest = 1;
    for ([[maybe_unused]] auto _ : state) {
        StressController controller(quietServices());
        controller.startCPU(workers);
        // Every worker is on its way: on a busy machine one may take a while
        // to run for the first time.
        auto before = threadTimes("kelvane-cpu");
        for (const auto waiting = Clock::now();
             before.size() < static_cast<std::size_t>(workers) && Clock::now() - waiting < 5s;
             before = threadTimes("kelvane-cpu")) {
            std::this_thread::sleep_for(10ms);
        }
        const auto start = Clock::now();
        std::this_thread::sleep_for(bench::length(5s));
        const auto after = threadTimes("kelvane-cpu");
        const double wall = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        controller.stopAll();
        EngineThreads::shared().waitUntilRunningAtMost(0, 10s);
        if (after.empty()) {
            state.SkipWithError("no CPU worker ran");
            return;
        }
        double sum = 0;
        for (const auto& [thread, end] : after) {
            // A worker that had not run yet at the first reading counts from its start.
            const auto found = before.find(thread);
            const ThreadTimes begin = found != before.end() ? found->second : ThreadTimes{};
            const double ratio = (end.onCpu - begin.onCpu) / wall;
            lowest = std::min(lowest, ratio);
            sum += ratio;
            runnableLowest = std::min(runnableLowest, (end.runnable - begin.runnable) / wall);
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

void GPUEngineThroughput(benchmark::State& state)
{
    double perSecond = 0;
    std::size_t queues = 0;
    for ([[maybe_unused]] auto _ : state) {
        StressController controller(quietServices());
        controller.startGPU();
        const auto engine = controller.gpuEngine();
        if (!engine->isRunning()) {
            state.SkipWithError("the GPU engine did not start");
            return;
        }
        std::this_thread::sleep_for(bench::length(1s));  // the grids have grown to their size
        const auto before = engine->completedThreads();
        const auto start = Clock::now();
        std::this_thread::sleep_for(bench::length(5s));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        perSecond = static_cast<double>(engine->completedThreads() - before) / seconds;
        queues = engine->commandQueueCount();
        state.counters["device_threads"] = GPUStressEngine::hostProcessorThreads(engine->device());
        state.counters["iterations"] = engine->loadShape().iterations;
        state.SetLabel(engine->device()->name());
        controller.stopAll();
        EngineThreads::shared().waitUntilRunningAtMost(0, 10s);
        state.SetIterationTime(seconds);
    }
    state.counters["threads_per_s"] = perSecond;
    state.counters["queues"] = static_cast<double>(queues);
}
BENCHMARK(GPUEngineThroughput)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void FullTestStop(benchmark::State& state)
{
    std::vector<double> stops;
    std::vector<double> preparations;
    for ([[maybe_unused]] auto _ : state) {
        StressController controller(quietServices());
        const auto preparing = Clock::now();
        if (!prepareFullTest(controller)) {
            state.SkipWithError("no model");
            return;
        }
        preparations.push_back(std::chrono::duration<double, std::milli>(Clock::now() - preparing).count());
        startFullTest(controller);
        std::this_thread::sleep_for(300ms);
        const auto start = Clock::now();
        controller.stopAll();
        EngineThreads::shared().waitUntilRunningAtMost(0, 10s);
        // Until the last thread ended, not until this one saw it: on a busy
        // machine that can take a while longer.
        const auto ended = std::max(EngineThreads::shared().lastEndTime(), start);
        const double ms = std::chrono::duration<double, std::milli>(ended - start).count();
        stops.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    state.counters["stop_p50_ms"] = percentile(stops, 0.5);
    state.counters["stop_p99_ms"] = percentile(stops, 0.99);
    state.counters["stop_max_ms"] = percentile(stops, 1.0);
    state.counters["prepare_p50_ms"] = percentile(preparations, 0.5);
    state.SetLabel("goal: stop_p99_ms < 100");
}
BENCHMARK(FullTestStop)->Iterations(bench::length(40))->UseManualTime()->Unit(benchmark::kMillisecond);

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
    Dispatcher dispatcher{device->newCommandQueue(), pipeline, device->newBuffer(GPUStressEngine::bufferLength), shape};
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
    for ([[maybe_unused]] auto _ : state) {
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
BENCHMARK(GPUDispatch)
    ->ArgName("queues")
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->MinTime(bench::minTime(3))
    ->Unit(benchmark::kMillisecond);

void GPUStop(benchmark::State& state)
{
    double slowest = 0;
    for ([[maybe_unused]] auto _ : state) {
        StressController controller(quietServices());
        controller.startGPU();
        std::this_thread::sleep_for(bench::length(1s));  // past the first dispatch
        const auto start = Clock::now();
        controller.stopAll();
        EngineThreads::shared().waitUntilRunningAtMost(0, 10s);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        slowest = std::max(slowest, seconds * 1000);
        state.SetIterationTime(seconds);
    }
    state.counters["slowest_ms"] = slowest;
}
BENCHMARK(GPUStop)->Iterations(bench::length(10))->UseManualTime()->Unit(benchmark::kMillisecond);

void NEPrediction(benchmark::State& state)
{
    const auto model = ANEStress::load(quietServices().neuralEngineModelURL(), NEStressEngine::modelConfiguration());
    if (!model) {
        state.SkipWithError("no model");
        return;
    }
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for ([[maybe_unused]] auto _ : state) {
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
    for ([[maybe_unused]] auto _ : state) {
        auto engine = NEStressEngine::make(quietServices());
        engine->start();
        std::this_thread::sleep_for(500ms);  // every worker has loaded its model
        const auto before = engine->completedInferences();
        const auto start = Clock::now();
        std::this_thread::sleep_for(bench::length(3s));
        const auto done = engine->completedInferences() - before;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const int workers = engine->workers();
        engine->stop();
        engine.reset();
        EngineThreads::shared().waitUntilRunningAtMost(0, 10s);
        perWorker = static_cast<double>(done) / seconds / workers;
        state.SetIterationTime(seconds);
    }
    state.counters["predictions_per_s_per_worker"] = perWorker;
}
BENCHMARK(NEEngine)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The program's one application object, made on first use and never
// destroyed: torn down at exit, after Qt's own globals, it would crash.
QCoreApplication& ensureApplication()
{
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        return *existing;
    }
    static int argc = 1;
    static char name[] = "ResponsivenessBench";
    static char* argv[] = {name, nullptr};
    static auto* const application = new QCoreApplication(argc, argv);
    return *application;
}

struct LoopFigures {
    std::vector<double> zeroTimerMs;
    std::vector<double> wakeMs;
    std::vector<double> monitorLateMs;
};

// Runs an event loop on this thread for the duration; begin runs on its first turn.
LoopFigures runEventLoop(std::chrono::milliseconds duration, const std::function<void()>& begin = {})
{
    LoopFigures figures;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();

    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 posted = clock.nsecsElapsed();
        QTimer::singleShot(0, [&, posted] {
            figures.zeroTimerMs.push_back(static_cast<double>(clock.nsecsElapsed() - posted) / 1e6);
        });
    });
    QTimer monitor;
    monitor.setTimerType(Qt::PreciseTimer);
    monitor.setInterval(1000);
    qint64 previousTick = 0;
    QObject::connect(&monitor, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        figures.monitorLateMs.push_back(std::max(static_cast<double>(now - previousTick) / 1e6 - 1000.0, 0.0));
        previousTick = now;
    });
    // A thread of normal priority (as the sensor worker is) hands the GUI
    // thread a call every 5 ms: how long the idle GUI thread takes to wake.
    std::atomic<bool> posting{true};
    QObject receiver;
    std::thread poster([&] {
        while (posting) {
            const qint64 posted = clock.nsecsElapsed();
            QMetaObject::invokeMethod(
                &receiver,
                [&, posted] { figures.wakeMs.push_back(static_cast<double>(clock.nsecsElapsed() - posted) / 1e6); },
                Qt::QueuedConnection);
            std::this_thread::sleep_for(5ms);
        }
    });
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    if (begin) {
        QTimer::singleShot(0, &loop, begin);
    }
    probe.start();
    previousTick = clock.nsecsElapsed();
    monitor.start();
    loop.exec();
    posting = false;
    poster.join();
    QCoreApplication::processEvents();  // the calls still queued
    return figures;
}

void EventLoop(benchmark::State& state)
{
    ensureApplication();
    const auto phase = state.range(0);
    LoopFigures figures;
    int cpuWorkers = 0;
    int preparations = 0;
    for ([[maybe_unused]] auto _ : state) {
        StressController controller(quietServices());
        if (phase == 1) {
            prepareFullTest(controller);
            startFullTest(controller);
            cpuWorkers = static_cast<int>(controller.cpuWorkers().size());
            std::this_thread::sleep_for(500ms);  // every engine is under way
        }
        // One preparation after another, each started from the event loop
        // and its end handed back to it, as the model's task awaits them.
        QObject receiver;
        bool preparing = phase == 2;
        std::function<void()> prepare;
        const std::function<void()> prepareGPU = [&] {
            if (preparing) {
                controller.prepareGPU([&] {
                    QMetaObject::invokeMethod(
                        &receiver,
                        [&] {
                            ++preparations;
                            prepare();
                        },
                        Qt::QueuedConnection);
                });
            }
        };
        prepare = [&] {
            if (preparing) {
                controller.stopAll();
                controller.prepareNeuralEngine(
                    [&](bool) { QMetaObject::invokeMethod(&receiver, prepareGPU, Qt::QueuedConnection); });
            }
        };
        // A moment still sees the monitor's tick and a preparation after another.
        figures = runEventLoop(bench::length(10s, 1500ms), prepare);
        // The figures are taken: the load stops at once, and a preparation
        // still under way ends without starting another.
        preparing = false;
        controller.stopAll();
        EngineThreads::shared().waitUntilRunningAtMost(0, 10s);
        QCoreApplication::processEvents();  // the last preparation's calls
    }
    state.counters["zero_timer_p99_ms"] = percentile(figures.zeroTimerMs, 0.99);
    state.counters["zero_timer_max_ms"] = percentile(figures.zeroTimerMs, 1.0);
    state.counters["wake_p99_ms"] = percentile(figures.wakeMs, 0.99);
    state.counters["wake_max_ms"] = percentile(figures.wakeMs, 1.0);
    state.counters["monitor_late_max_ms"] = percentile(figures.monitorLateMs, 1.0);
    state.counters["cpu_workers"] = cpuWorkers;
    state.counters["preparations"] = preparations;
    state.SetLabel("goal: zero_timer_p99_ms and wake_p99_ms < 50 during a test and its preparation");
}
BENCHMARK(EventLoop)->ArgName("phase")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

void GPUStopUnderLoad(benchmark::State& state)
{
    double slowest = 0;
    std::vector<double> stops;
    for ([[maybe_unused]] auto _ : state) {
        StressController controller(quietServices());
        controller.startCPU(static_cast<int>(std::thread::hardware_concurrency()));
        std::this_thread::sleep_for(50ms);
        controller.startGPU();
        std::this_thread::sleep_for(100ms);
        const auto start = std::chrono::steady_clock::now();
        const auto gpuEngine = controller.gpuEngine();
        gpuEngine->stop();
        // The CPU workers stay: only the GPU engine's threads are waited for.
        const auto cpuThreads = controller.cpuWorkers().size();
        EngineThreads::shared().waitUntilRunningAtMost(cpuThreads, 10s);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        stops.push_back(ms);
        slowest = std::max(slowest, ms);
        state.SetIterationTime(ms / 1000);
        controller.stopAll();
        EngineThreads::shared().waitUntilRunningAtMost(0, 10s);
    }
    state.counters["stop_p50_ms"] = percentile(stops, 0.5);
    state.counters["stop_max_ms"] = slowest;
    state.SetLabel("goal: stop_max_ms < 100");
}
BENCHMARK(GPUStopUnderLoad)->Iterations(bench::length(20))->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
