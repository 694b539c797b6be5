/*
 * Turns a model's compute plan into one line of text that counts its layers or operations by
 * preferred device. analyze() loads the plan, has summarize() build the text and stores it;
 * summary() returns a copy. Both take the same lock, so a reader on another thread gets the old
 * text or the new one, whole.
 */
#include "engines/ModelPlacement.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <variant>
#include <vector>

#include "common/NumberFormat.h"

namespace ml = platform::ml;

namespace {

QString deviceName(const std::optional<ml::DeviceUsage>& usage)
{
    // An entry without a reported usage is still counted, as "unknown".
    if (!usage) {
        return QStringLiteral("unknown");
    }
    switch (usage->preferred) {
    case ml::ComputeDevice::cpu: return QStringLiteral("CPU");
    case ml::ComputeDevice::gpu: return QStringLiteral("GPU");
    case ml::ComputeDevice::neuralEngine: return QStringLiteral("NeuralEngine");
    }
    return QStringLiteral("unknown");
}

}  // namespace

std::optional<QString> ModelPlacement::summary() const
{
    std::lock_guard lock(lock_);
    return summary_;
}

bool ModelPlacement::analyze(const std::optional<std::filesystem::path>& url,
                             const ml::ModelConfiguration& configuration)
{
    if (!url) {
        return false;
    }
    const auto plan = ml::ComputePlan::load(*url, configuration);
    if (plan == nullptr) {
        return false;
    }
    // Built before the lock is taken, so that readers wait only for the move.
    QString summary = summarize(*plan);
    std::lock_guard lock(lock_);
    // An empty text is stored too: the optional then has a value, and NEStressEngine::loadModel()
    // starts no further analysis.
    summary_ = std::move(summary);
    return true;
}

QString ModelPlacement::summarize(const ml::ComputePlan& plan)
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
    // The map yields names in ascending order and the stable sort keeps it for ties: CPU 2, GPU 5,
    // NeuralEngine 2 becomes GPU 5, CPU 2, NeuralEngine 2.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList items;
    for (const auto& [name, count] : ordered) {
        items.push_back(name + QLatin1Char(' ') + NumberFormat::integer(count));
    }
    return items.join(QStringLiteral(", "));
}
