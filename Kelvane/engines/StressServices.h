#pragma once

// What the load engines are given: the machine facts and services they use.
// The log must be given; every other member may be left empty, and the
// engines then use the system's own (the system GPU device, the model in the
// application bundle, a placement of each engine's own).
// Pointers are not owned: the objects they point to must outlive every
// engine thread (see EngineThreads).

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/LogSink.h"

class ModelPlacement;

namespace platform {
class EngineActivity;
class ProcessInfo;
namespace gpu {
class Device;
}
}  // namespace platform

struct StressServices {
    // The active processor count for the CPU worker count.
    platform::ProcessInfo* processInfo = nullptr;
    // Where the GPU and Neural Engine engines publish how busy they keep
    // their device.
    platform::EngineActivity* engineActivity = nullptr;
    // The GPU device an engine loads; empty: platform::gpu::Device::systemDefault().
    std::function<std::shared_ptr<platform::gpu::Device>()> gpuDevice;
    // Where the Neural Engine model package lies; empty: ANEStress::urlOfModelInThisBundle().
    std::function<std::optional<std::filesystem::path>()> neuralEngineModelURL;
    // Where the Neural Engine engines keep the model's placement summary;
    // empty: each engine its own. The stress controller shares one.
    std::shared_ptr<ModelPlacement> modelPlacement;
    // Where the engines write their log lines.
    LogSink log;
};

// The active processor count of the services' process information, else the
// host's.
int activeProcessorCount(const StressServices& services);
