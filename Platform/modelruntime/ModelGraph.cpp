/*
 * Builds runnable models from checked packages, runs them, and reports which devices their
 * operations could use. Model::load reads a package and has ModelGraph::make give every tensor
 * name a numbered slot, resolve the weights and list the steps in package order. Model::prediction
 * matches named features to the inputs, and ModelGraph::run passes values from slot to slot
 * through runStep. A graph does not change once made, so runs keep their buffers to themselves,
 * and only the cache of generated weights is shared and locked. ComputePlan is separate: it reads
 * the package again and computes nothing.
 */
#include "ModelGraph.h"

#include <bit>
#include <map>
#include <mutex>
#include <new>
#include <tuple>

namespace platform::ml {
namespace {

constexpr const char* errorDomain = "ModelRuntime";

void setError(Error* error, int code, std::string message)
{
    if (error != nullptr) {
        *error = Error{errorDomain, code, std::move(message)};
    }
}

// An empty shape would count as 1, the empty product; shapes from a package have at least one
// dimension.
std::size_t elementCount(const std::vector<std::int64_t>& shape)
{
    std::size_t count = 1;
    for (auto dimension : shape) {
        count *= static_cast<std::size_t>(dimension);
    }
    return count;
}

// splitmix64: a small generator whose stream depends only on its seed, so a
// package's weights are the same on every machine and every load.
class SeededGenerator {
public:
    explicit SeededGenerator(std::uint64_t seed)
        : state_(seed)
    {}
    std::uint64_t next()
    {
        // The addition wraps modulo 2^64 by design of the generator; unsigned arithmetic makes
        // that well defined.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [-1, 1).
    float nextSigned() { return static_cast<float>(next() >> 40) * (2.0f / 16777216.0f) - 1.0f; }

private:
    std::uint64_t state_;
};

// Listed values are copied as they are and the count is not used, because the package reader has
// already compared their number with it. Only seeded weights go through the shared cache.
std::shared_ptr<const std::vector<float>> weightsFor(const WeightSpec& spec, std::size_t count)
{
    if (spec.values) {
        return std::make_shared<const std::vector<float>>(*spec.values);
    }
    return generatedWeights(spec.seed, count, spec.scale);
}

}  // namespace

// Looks for a live copy under the lock, and otherwise fills a new vector and records it. The same
// seed, count and scale give the same values, so it does not matter to a caller which copy it
// receives.
std::shared_ptr<const std::vector<float>> generatedWeights(std::uint64_t seed, std::size_t count, float scale)
{
    using Key = std::tuple<std::uint64_t, std::size_t, std::uint32_t>;
    // Never destroyed: models may still be loaded on load threads while the
    // process's static objects are torn down.
    static auto* mutex = new std::mutex;
    // Weak pointers let the weights go with the last model that uses them; a strong pointer here
    // would keep them for the life of the process.
    static auto* cache = new std::map<Key, std::weak_ptr<const std::vector<float>>>;

    // The scale's bit pattern stands in for the float, so keys are equal only for exactly the same
    // scale and the map's ordering is plain integer comparison.
    const Key key{seed, count, std::bit_cast<std::uint32_t>(scale)};
    {
        std::lock_guard lock(*mutex);
        if (auto found = cache->find(key); found != cache->end()) {
            if (auto weights = found->second.lock()) {
                return weights;
            }
        }
    }
    // Generated outside the lock; two first loads at once may both generate,
    // and the later one is kept.
    auto values = std::make_shared<std::vector<float>>(count);
    SeededGenerator generator(seed);
    for (float& value : *values) {
        // A draw uses the top 24 bits, which a float holds exactly. A 24-bit value of 12582912
        // gives 12582912 * 2 / 16777216 - 1 = 0.5, and with a scale of 0.1 the weight is 0.05.
        value = generator.nextSigned() * scale;
    }
    std::shared_ptr<const std::vector<float>> weights = std::move(values);
    std::lock_guard lock(*mutex);
    // Entries whose weights are gone are dropped at each insertion, so the map does not grow with
    // every model ever loaded.
    std::erase_if(*cache, [](const auto& entry) { return entry.second.expired(); });
    (*cache)[key] = weights;
    return weights;
}

// Expects a package that ModelPackage::read accepted. The lookups with slots.at and the division
// by inputSize rely on its checks, and only running out of memory is caught here.
std::shared_ptr<const ModelGraph> ModelGraph::make(const ModelPackage& package, Error* error)
{
    try {
        auto graph = std::make_shared<ModelGraph>();
        graph->description_ = package.description;
        std::map<std::string, std::size_t> slots;
        // A slot's number is its index in slotSizes_, taken before the push. Inputs are added
        // first, then one slot per operation output.
        auto addSlot = [&](const std::string& name, const std::vector<std::int64_t>& shape) {
            slots[name] = graph->slotSizes_.size();
            graph->slotSizes_.push_back(elementCount(shape));
            return slots[name];
        };
        for (const auto& input : package.description.inputs) {
            graph->inputSlots_.push_back(addSlot(input.name, input.shape));
        }
        for (const auto& operation : package.entry().operations) {
            Step step;
            step.type = operation.type;
            for (const auto& input : operation.inputs) {
                step.inputs.push_back(slots.at(input));
            }
            step.columns = operation.inputSize;
            // The slot size divided by the last dimension gives the number of rows: an input of
            // shape 2x3x4 has 24 elements, hence 6 rows of 4 columns.
            step.rows = static_cast<std::int64_t>(graph->slotSizes_[step.inputs.front()]) / operation.inputSize;
            step.outputSize = operation.outputSize;
            step.epsilon = operation.epsilon;
            if (operation.weight) {
                step.weight =
                    weightsFor(*operation.weight, static_cast<std::size_t>(operation.outputSize * operation.inputSize));
            }
            if (operation.bias) {
                step.bias = weightsFor(*operation.bias, static_cast<std::size_t>(operation.outputSize));
            }
            step.output = addSlot(operation.output, operation.outputShape);
            graph->steps_.push_back(std::move(step));
        }
        for (const auto& output : package.description.outputs) {
            // An output may name any tensor known by now, including a model input that no
            // operation changes.
            graph->outputSlots_.push_back(slots.at(output.name));
        }
        return graph;
    } catch (const std::bad_alloc&) {
        setError(error, allocationFailed, "not enough memory for the model's weights");
        return nullptr;
    }
}

// The inputs must match inputSlots_ in number and order, which Model::prediction ensures. An empty
// result means failure or cancellation, because an accepted package has at least one output. Every
// buffer is local and lives until the return, so a later step can read the result of any earlier
// one.
std::vector<std::shared_ptr<MultiArray>> ModelGraph::run(const std::vector<const MultiArray*>& inputs,
                                                         const std::function<bool()>& isCancelled, Error* error) const
{
    try {
        std::vector<std::vector<float>> values(slotSizes_.size());
        std::vector<const std::vector<float>*> slotValues(slotSizes_.size(), nullptr);
        std::vector<std::vector<float>> inputCopies;
        // slotValues keeps pointers to the elements of inputCopies. Without the reservation a
        // growing vector would move its elements and leave those pointers dangling.
        inputCopies.reserve(inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            inputCopies.emplace_back(inputs[i]->data(), inputs[i]->data() + inputs[i]->count());
            slotValues[inputSlots_[i]] = &inputCopies.back();
        }
        std::vector<const std::vector<float>*> stepInputs;
        for (const Step& step : steps_) {
            // Cancellation takes effect between steps; a step that has begun runs to its end. An
            // empty function means the run cannot be cancelled.
            if (isCancelled && isCancelled()) {
                setError(error, cancelled, "the prediction was cancelled");
                return {};
            }
            stepInputs.clear();
            for (auto slot : step.inputs) {
                stepInputs.push_back(slotValues[slot]);
            }
            // values got its full length at the start, so the address stored in slotValues stays
            // valid for the later steps.
            auto& output = values[step.output];
            output.resize(slotSizes_[step.output]);
            runStep(step, stepInputs, output);
            slotValues[step.output] = &output;
        }
        std::vector<std::shared_ptr<MultiArray>> outputs;
        for (std::size_t i = 0; i < outputSlots_.size(); ++i) {
            auto array = MultiArray::make(description_.outputs[i].shape, MultiArrayDataType::float32, error);
            if (array == nullptr) {
                return {};
            }
            const auto* source = slotValues[outputSlots_[i]];
            // The array is sized from the declared output shape, which the package reader has
            // compared with the inferred shape of this slot.
            std::copy(source->begin(), source->end(), array->data());
            outputs.push_back(std::move(array));
        }
        return outputs;
    } catch (const std::bad_alloc&) {
        setError(error, allocationFailed, "not enough memory for the prediction");
        return {};
    }
}

// ---- Multi-arrays and feature providers ----

std::shared_ptr<MultiArray> MultiArray::make(std::vector<std::int64_t> shape, MultiArrayDataType, Error* error)
{
    if (shape.empty() || shape.size() > maxRank) {
        setError(error, allocationFailed, "a multi-array has 1 to 5 dimensions");
        return nullptr;
    }
    std::int64_t count = 1;
    for (auto dimension : shape) {
        // The dimension is tested before the multiplication, so the product stays far within 64
        // bits: at most 2^20 from before times 2^16. A shape of 1024x1024 just reaches the limit
        // of 1048576 elements, and 1024x1025 is refused.
        if (dimension < 1 || dimension > maxDimension || (count *= dimension) > maxTensorElements) {
            setError(error, allocationFailed, "invalid multi-array shape");
            return nullptr;
        }
    }
    try {
        return std::shared_ptr<MultiArray>(new MultiArray(std::move(shape), static_cast<std::size_t>(count)));
    } catch (const std::bad_alloc&) {
        setError(error, allocationFailed, "not enough memory for the multi-array");
        return nullptr;
    }
}

std::set<std::string> DictionaryFeatureProvider::featureNames() const
{
    std::set<std::string> names;
    for (const auto& [name, value] : features_) {
        names.insert(name);
    }
    return names;
}

std::optional<FeatureValue> DictionaryFeatureProvider::featureValue(const std::string& name) const
{
    auto found = features_.find(name);
    if (found == features_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// ---- Models ----

Model::Model(std::shared_ptr<const ModelGraph> graph, ModelConfiguration configuration)
    : graph_(std::move(graph))
    , configuration_(configuration)
{}

Model::~Model() = default;

std::shared_ptr<Model> Model::load(const std::filesystem::path& package, const ModelConfiguration& configuration,
                                   Error* error)
{
    const auto description = ModelPackage::read(package, error);
    if (!description) {
        return nullptr;
    }
    auto graph = ModelGraph::make(*description, error);
    if (graph == nullptr) {
        return nullptr;
    }
    // The graph holds its own copy of the description and its weights, so the package is not
    // needed after loading.
    return std::shared_ptr<Model>(new Model(std::move(graph), configuration));
}

const ModelDescription& Model::modelDescription() const
{
    return graph_->description();
}

std::shared_ptr<FeatureProvider> Model::prediction(const FeatureProvider& input, const PredictionOptions& options,
                                                   Error* error) const
{
    const auto& description = graph_->description();
    // Keeps the arrays alive through the run. The feature value is gone at the end of each loop
    // pass, and arrays holds only raw pointers.
    std::vector<std::shared_ptr<const MultiArray>> held;
    std::vector<const MultiArray*> arrays;
    for (const auto& feature : description.inputs) {
        const auto value = input.featureValue(feature.name);
        const auto& array = value ? value->multiArrayValue() : nullptr;
        if (array == nullptr) {
            setError(error, featureMismatch, "missing input feature \"" + feature.name + "\"");
            return nullptr;
        }
        // Shapes must be equal, not just of the same element count: 1x4 is refused where the model
        // declares 4. Features the model does not name are ignored.
        if (array->shape() != feature.shape) {
            setError(error, featureMismatch, "input feature \"" + feature.name + "\" has the wrong shape");
            return nullptr;
        }
        arrays.push_back(array.get());
        held.push_back(array);
    }
    const auto outputs = graph_->run(arrays, options.isCancelled, error);
    // A failed or cancelled run returns no outputs while the description has at least one, so the
    // sizes differ; run has already set the error.
    if (outputs.size() != description.outputs.size()) {
        return nullptr;
    }
    std::map<std::string, FeatureValue> features;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        features.emplace(description.outputs[i].name, FeatureValue(outputs[i]));
    }
    return std::make_shared<DictionaryFeatureProvider>(std::move(features));
}

// ---- Compute plans ----

namespace {

bool allowed(ComputeDevice device, ComputeUnits units)
{
    switch (device) {
    case ComputeDevice::cpu: return true;
    case ComputeDevice::gpu: return units == ComputeUnits::cpuAndGPU || units == ComputeUnits::all;
    case ComputeDevice::neuralEngine: return units == ComputeUnits::cpuAndNeuralEngine || units == ComputeUnits::all;
    }
    return false;
}

// Filters the type's devices by the configured units and keeps their order, so the first one left
// is preferred. For a linear operation under cpuAndGPU, neural engine, GPU and CPU become GPU and
// CPU, and the GPU is preferred. An operation without devices gives nothing.
std::optional<DeviceUsage> placement(OperationType type, ComputeUnits units)
{
    const auto devices = supportedDevices(type);
    if (devices.empty()) {
        return std::nullopt;
    }
    DeviceUsage usage;
    for (auto device : devices) {
        if (allowed(device, units)) {
            usage.supported.push_back(device);
        }
    }
    usage.preferred = usage.supported.front();  // the processor is always allowed
    return usage;
}

}  // namespace

std::shared_ptr<ComputePlan> ComputePlan::load(const std::filesystem::path& package,
                                               const ModelConfiguration& configuration, Error* error)
{
    const auto description = ModelPackage::read(package, error);
    if (!description) {
        return nullptr;
    }
    ModelStructure structure;
    std::vector<std::optional<DeviceUsage>> usages;
    // The returned index becomes the operation's id, by which deviceUsage finds the entry again.
    // An entry is added even for operations without a device, or later ids would shift.
    auto place = [&](const OperationSpec& operation) {
        usages.push_back(placement(operation.type, configuration.computeUnits));
        return usages.size() - 1;
    };
    switch (description->kind) {
    case ModelKind::program: {
        ModelStructure::Program program;
        // All functions are listed, not just the one that runs, and the ids continue across them:
        // after a function with three operations, the next one starts at 3.
        for (const auto& function : description->functions) {
            ModelStructure::Function result;
            for (const auto& operation : function.operations) {
                result.block.operations.push_back({operation.name, operation.typeName, place(operation)});
            }
            program.functions.emplace(function.name, std::move(result));
        }
        structure.value = std::move(program);
        break;
    }
    case ModelKind::neuralNetwork: {
        ModelStructure::NeuralNetwork network;
        for (const auto& operation : description->entry().operations) {
            network.layers.push_back({operation.name, operation.typeName, place(operation)});
        }
        structure.value = std::move(network);
        break;
    }
    // The structure of a GLM is not described, so the plan loads but has no usages.
    case ModelKind::glmRegressor: structure.value = ModelStructure::Unsupported{}; break;
    }
    return std::shared_ptr<ComputePlan>(new ComputePlan(std::move(structure), std::move(usages)));
}

std::optional<DeviceUsage> ComputePlan::deviceUsage(const ModelStructure::Operation& operation) const
{
    // Nothing comes back both for an id out of range and for an operation that needs no device.
    // Ids are indices into this plan's own list, so they mean nothing in another plan.
    return operation.id < usages_.size() ? usages_[operation.id] : std::nullopt;
}

std::optional<DeviceUsage> ComputePlan::deviceUsage(const ModelStructure::Layer& layer) const
{
    return layer.id < usages_.size() ? usages_[layer.id] : std::nullopt;
}

}  // namespace platform::ml
