#include "engines/NEStressEngine.h"

#include <utility>

#include "engines/ANEStress.h"
#include "engines/ActivityMeter.h"
#include "engines/EngineThreads.h"
#include "engines/ModelPlacement.h"
#include "Platform/EngineActivity.h"

namespace ml = platform::ml;

namespace {

// Uniform in [-1, 1).
float signedUnit(std::mt19937& random)
{
    return static_cast<float>(random() >> 8) * (2.0f / 16777216.0f) - 1.0f;
}

}  // namespace

std::shared_ptr<NEStressEngine> NEStressEngine::make(const StressServices& services)
{
    return std::make_shared<NEStressEngine>(Token{}, services);
}

int NEStressEngine::workerCountFor(int activeProcessors, bool onHostProcessors)
{
    return onHostProcessors ? std::max(activeProcessors / 4, 1) : workerCount;
}

int NEStressEngine::workerCountFor(const StressServices& services)
{
    return workerCountFor(activeProcessorCount(services), ml::neuralEngineRunsOnHostProcessors());
}

NEStressEngine::NEStressEngine(Token, const StressServices& services)
    : modelURLProvider_(services.neuralEngineModelURL)
    , placement_(services.modelPlacement ? services.modelPlacement : std::make_shared<ModelPlacement>())
    , workers_(workerCountFor(services))
{
    platform::EngineActivity* activity = services.engineActivity;
    meter_ = std::make_shared<ActivityMeter>([activity](double fraction) {
        if (activity != nullptr) {
            activity->setNeuralEngineBusyFraction(fraction);
        }
    });
}

NEStressEngine::~NEStressEngine() = default;

ml::ModelConfiguration NEStressEngine::modelConfiguration()
{
    return ml::ModelConfiguration{.computeUnits = ml::ComputeUnits::cpuAndNeuralEngine};
}

std::optional<std::filesystem::path> NEStressEngine::modelURL() const
{
    return modelURLProvider_ ? modelURLProvider_() : ANEStress::urlOfModelInThisBundle();
}

bool NEStressEngine::loadModel()
{
    const auto url = modelURL();
    auto model = ANEStress::load(url, modelConfiguration());
    if (!model) {
        return false;
    }
    // Kept while the engine lives: the model runtime keeps one copy of the
    // weights it generates while a model uses them, so the workers' own loads
    // share this one's instead of generating them again, and a worker gets
    // to its first prediction (and to a stop) within moments of the start.
    trialModel_ = std::move(model->model);
    modelLoaded_ = true;
    if (!placement_->summary()) {
        EngineThreads::shared().start("kelvane-ne-plan", platform::ThreadClass::utility,
                                      [placement = placement_, url] { placement->analyze(url, modelConfiguration()); });
    }
    return true;
}

bool NEStressEngine::start()
{
    if (isRunning()) {
        return true;
    }
    if (!modelLoaded_ && !loadModel()) {
        return false;
    }
    running_.set();
    const std::weak_ptr<NEStressEngine> weak = weak_from_this();
    for (int i = 0; i < workers_; ++i) {
        EngineThreads::shared().start(
            "kelvane-ne", platform::ThreadClass::userInitiated, [weak] { loop(weak); }, EngineThreads::stopping(weak));
    }
    return true;
}

void NEStressEngine::stop()
{
    running_.clear();
}

bool NEStressEngine::isRunning() const
{
    return running_.isSet();
}

std::uint64_t NEStressEngine::completedInferences() const
{
    std::lock_guard lock(lock_);
    return completedInferences_;
}

void NEStressEngine::loop(const std::weak_ptr<NEStressEngine>& weak)
{
    // The worker keeps its engine until it finds the flag cleared.
    const auto engine = weak.lock();
    if (engine == nullptr) {
        return;
    }
    const auto model = ANEStress::load(engine->modelURL(), modelConfiguration());
    if (!model) {
        return;
    }
    std::mt19937 random(std::random_device{}());
    while (engine->isRunning()) {
        engine->predictOnce(*model, random);
    }
}

void NEStressEngine::predictOnce(const ANEStress& model, std::mt19937& random)
{
    auto array = ml::MultiArray::make({1, 1, 1024}, ml::MultiArrayDataType::float32);
    if (array == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < array->count(); ++i) {
        array->setValue(i, signedUnit(random));
    }
    const ANEStressInput input(std::move(array));
    // A stop calls off the prediction in flight at its next operation: on a
    // loaded processor a whole prediction can take tens of milliseconds.
    ml::PredictionOptions options;
    options.isCancelled = [this] { return !isRunning(); };
    meter_->begin();
    const auto output = model.prediction(input, options);
    meter_->end();
    if (output != nullptr) {
        std::lock_guard lock(lock_);
        ++completedInferences_;
    }
}
