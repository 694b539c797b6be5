#include "engines/NEStressEngine.h"

#include <QStringList>

#include <algorithm>
#include <map>
#include <utility>
#include <variant>
#include <vector>

#include "engines/ANEStress.h"
#include "engines/ActivityMeter.h"
#include "engines/EngineThreads.h"
#include "common/NumberFormat.h"
#include "Platform/EngineActivity.h"

namespace ml = platform::ml;

namespace {

// Shared by every engine of the process.
std::mutex placementLock;
std::optional<QString> placementSummaryText;

// Uniform in [-1, 1).
float signedUnit(std::mt19937& random)
{
    return static_cast<float>(random() >> 8) * (2.0f / 16777216.0f) - 1.0f;
}

QString deviceName(const std::optional<ml::DeviceUsage>& usage)
{
    if (!usage) {
        return QStringLiteral("unknown");
    }
    switch (usage->preferred) {
    case ml::ComputeDevice::cpu:
        return QStringLiteral("CPU");
    case ml::ComputeDevice::gpu:
        return QStringLiteral("GPU");
    case ml::ComputeDevice::neuralEngine:
        return QStringLiteral("NeuralEngine");
    }
    return QStringLiteral("unknown");
}

}  // namespace

std::shared_ptr<NEStressEngine> NEStressEngine::make(const StressServices& services)
{
    return std::make_shared<NEStressEngine>(Token{}, services);
}

NEStressEngine::NEStressEngine(Token, const StressServices& services)
    : modelURLProvider_(services.neuralEngineModelURL)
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
    if (!ANEStress::load(url, modelConfiguration())) {
        return false;
    }
    modelLoaded_ = true;
    bool summaryAbsent = false;
    {
        std::lock_guard lock(placementLock);
        summaryAbsent = !placementSummaryText.has_value();
    }
    if (summaryAbsent) {
        EngineThreads::shared().start("kelvane-ne-plan", [url] { analyzePlacement(url); });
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
    {
        std::lock_guard lock(lock_);
        isRunning_ = true;
    }
    const std::weak_ptr<NEStressEngine> weak = weak_from_this();
    for (int i = 0; i < workerCount; ++i) {
        EngineThreads::shared().start("kelvane-ne", [weak] { loop(weak); }, EngineThreads::stopping(weak));
    }
    return true;
}

void NEStressEngine::stop()
{
    std::lock_guard lock(lock_);
    isRunning_ = false;
}

bool NEStressEngine::isRunning() const
{
    std::lock_guard lock(lock_);
    return isRunning_;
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
    meter_->begin();
    const auto output = model.prediction(input, ml::PredictionOptions{});
    meter_->end();
    if (output != nullptr) {
        std::lock_guard lock(lock_);
        ++completedInferences_;
    }
}

std::optional<QString> NEStressEngine::modelPlacementSummary()
{
    std::lock_guard lock(placementLock);
    return placementSummaryText;
}

bool NEStressEngine::analyzePlacement(const std::optional<std::filesystem::path>& url)
{
    if (!url) {
        return false;
    }
    const auto plan = ml::ComputePlan::load(*url, modelConfiguration());
    if (plan == nullptr) {
        return false;
    }
    QString summary = placementSummary(*plan);
    std::lock_guard lock(placementLock);
    placementSummaryText = std::move(summary);
    return true;
}

QString NEStressEngine::placementSummary(const ml::ComputePlan& plan)
{
    std::vector<QString> names;
    const auto& structure = plan.modelStructure().value;
    if (const auto* network = std::get_if<ml::ModelStructure::NeuralNetwork>(&structure)) {
        for (const auto& layer : network->layers) {
            names.push_back(deviceName(plan.deviceUsage(layer)));
        }
    } else if (const auto* program = std::get_if<ml::ModelStructure::Program>(&structure)) {
        for (const auto& [name, function] : program->functions) {
            for (const auto& operation : function.block.operations) {
                names.push_back(deviceName(plan.deviceUsage(operation)));
            }
        }
    }
    std::map<QString, std::int64_t> counts;
    for (const auto& name : names) {
        ++counts[name];
    }
    std::vector<std::pair<QString, std::int64_t>> ordered(counts.begin(), counts.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList items;
    for (const auto& [name, count] : ordered) {
        items.push_back(name + QLatin1Char(' ') + NumberFormat::integer(count));
    }
    return items.join(QStringLiteral(", "));
}
