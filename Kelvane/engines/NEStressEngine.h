#pragma once

// The Neural Engine load: workers that run predictions of the ANEStress model
// back to back, each on its own model instance, and count those that
// completed. Eight where the model runs on a Neural Engine; where it runs on
// the host's processors (the model runtime here), a quarter of the active
// processors, at least one, counted in a full test's processor budget (see
// StressController). Made with make() for every test; stopped by clearing its
// running flag (stop()) and dropping it.
//
// The first load also works out where the model's operations are placed,
// into the services' ModelPlacement (shared by the engines of one stress
// controller), or else the engine's own.

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

#include "Platform/ModelRuntime.h"
#include "engines/RunFlag.h"
#include "engines/StressServices.h"

class ActivityMeter;
class ANEStress;
class ModelPlacement;

class NEStressEngine : public std::enable_shared_from_this<NEStressEngine> {
    struct Token {
        explicit Token() = default;
    };

public:
    // The workers on a real Neural Engine.
    static constexpr int workerCount = 8;
    // The workers of an engine on a machine with that many active processors.
    static int workerCountFor(int activeProcessors, bool onHostProcessors);
    // The rule for this machine (the services' processors, the model runtime's device).
    static int workerCountFor(const StressServices& services);

    NEStressEngine(Token, const StressServices& services);
    ~NEStressEngine();

    static std::shared_ptr<NEStressEngine> make(const StressServices& services);

    // The configuration of every load: the processor and the Neural Engine,
    // no GPU.
    static platform::ml::ModelConfiguration modelConfiguration();

    // Loads the model once as a trial and, while the placement has no
    // summary yet, starts its analysis in the background. Call from one
    // thread at a time, before the engine is handed to the one that starts it
    // (a preparation thread, or that thread itself).
    bool loadModel();
    // Loads the model unless loadModel() already did, then starts workers()
    // workers, once; false only when the model cannot be loaded. Call on the
    // main thread.
    bool start();
    // Clears the running flag: each worker calls off its prediction in flight
    // at the prediction's next operation (it is not counted) and ends.
    // Returns at once.
    void stop();

    bool isRunning() const;
    int workers() const { return workers_; }
    bool modelLoaded() const { return modelLoaded_; }
    std::uint64_t completedInferences() const;

    // Where the model's operations are placed, once the analysis finished.
    const std::shared_ptr<ModelPlacement>& placement() const { return placement_; }

private:
    std::optional<std::filesystem::path> modelURL() const;
    static void loop(const std::weak_ptr<NEStressEngine>& weak);
    void predictOnce(const ANEStress& model, std::mt19937& random);

    std::function<std::optional<std::filesystem::path>()> modelURLProvider_;
    std::shared_ptr<ModelPlacement> placement_;
    std::shared_ptr<ActivityMeter> meter_;
    int workers_ = workerCount;
    bool modelLoaded_ = false;                         // the owner's thread (see loadModel())
    std::shared_ptr<platform::ml::Model> trialModel_;  // see loadModel()

    RunFlag running_;
    mutable std::mutex lock_;  // guards the count
    std::uint64_t completedInferences_ = 0;
};
