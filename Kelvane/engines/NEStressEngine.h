#pragma once

// The Neural Engine load: eight workers that run predictions of the ANEStress
// model back to back, each on its own model instance, and count those that
// completed. Made with make() for every test; stopped by clearing its running
// flag (stop()) and dropping it.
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
    static constexpr int workerCount = 8;

    NEStressEngine(Token, const StressServices& services);
    ~NEStressEngine();

    static std::shared_ptr<NEStressEngine> make(const StressServices& services);

    // The configuration of every load: the processor and the Neural Engine,
    // no GPU.
    static platform::ml::ModelConfiguration modelConfiguration();

    // Loads the model once as a trial and, while the placement has no
    // summary yet, starts its analysis in the background. Call on the main
    // thread.
    bool loadModel();
    // Loads the model unless loadModel() already did, then starts the eight
    // workers, once; false only when the model cannot be loaded. Call on the
    // main thread.
    bool start();
    // Clears the running flag: each worker ends after its prediction in
    // flight. Returns at once.
    void stop();

    bool isRunning() const;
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
    bool modelLoaded_ = false;  // main thread only

    RunFlag running_;
    mutable std::mutex lock_;  // guards the count
    std::uint64_t completedInferences_ = 0;
};
