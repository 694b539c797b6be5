#pragma once

// The model runtime: loads a compiled model package, runs predictions on
// multi-arrays, and tells where each of the model's operations would run (its
// compute plan). Shaped like the system's machine-learning framework.
//
// A model package is a folder "<Name>.mlmodelc" holding "model.json": the
// model's kind ("program", "neuralNetwork" or "glmRegressor"), its input and
// output features, and its operations. Weights are either listed or generated
// at load from a seed, so a package is a few kilobytes. See
// Platform/modelruntime/README.md for the format.
//
// Every operation runs on the processor (Eigen kernels); the compute plan still
// reports the device each operation prefers among those the configuration's
// compute units allow, as the system would place it. A loaded model is
// immutable: predictions may run on it from several threads at once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace platform::ml {

struct Error {
    std::string domain;  // "ModelRuntime"
    int code = 0;
    std::string message;
};

enum ErrorCode {
    packageUnreadable = 1,   // no such package, or its description cannot be read
    invalidDescription = 2,  // the description is not a valid model
    featureMismatch = 3,     // a prediction's input does not fit the model
    allocationFailed = 4,
    cancelled = 5,  // the prediction was called off (PredictionOptions::isCancelled)
};

enum class ComputeUnits { cpuOnly, cpuAndGPU, all, cpuAndNeuralEngine };

struct ModelConfiguration {
    ComputeUnits computeUnits = ComputeUnits::all;
};

struct PredictionOptions {
    // Asked before each operation of the prediction, on its thread: once it
    // answers true the prediction ends there, with nothing and the error
    // cancelled. A model's operations are short, so a prediction that is
    // called off ends within one of them, however loaded the processor is.
    std::function<bool()> isCancelled;
};

enum class MultiArrayDataType { float32 };

// A dense array of 32-bit floats in row-major order.
class MultiArray {
public:
    // A zero-filled array; nothing (and the error) for an empty shape, a
    // dimension below 1 or more elements than the runtime takes.
    static std::shared_ptr<MultiArray> make(std::vector<std::int64_t> shape, MultiArrayDataType dataType,
                                            Error* error = nullptr);

    const std::vector<std::int64_t>& shape() const { return shape_; }
    MultiArrayDataType dataType() const { return MultiArrayDataType::float32; }
    std::size_t count() const { return values_.size(); }

    float value(std::size_t index) const { return values_.at(index); }
    void setValue(std::size_t index, float value) { values_.at(index) = value; }
    float* data() { return values_.data(); }
    const float* data() const { return values_.data(); }

private:
    MultiArray(std::vector<std::int64_t> shape, std::size_t count)
        : shape_(std::move(shape))
        , values_(count)
    {}

    std::vector<std::int64_t> shape_;
    std::vector<float> values_;
};

class FeatureValue {
public:
    explicit FeatureValue(std::shared_ptr<const MultiArray> array)
        : array_(std::move(array))
    {}
    const std::shared_ptr<const MultiArray>& multiArrayValue() const { return array_; }

private:
    std::shared_ptr<const MultiArray> array_;
};

class FeatureProvider {
public:
    virtual ~FeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    virtual std::optional<FeatureValue> featureValue(const std::string& name) const = 0;
};

class DictionaryFeatureProvider final : public FeatureProvider {
public:
    explicit DictionaryFeatureProvider(std::map<std::string, FeatureValue> features)
        : features_(std::move(features))
    {}
    std::set<std::string> featureNames() const override;
    std::optional<FeatureValue> featureValue(const std::string& name) const override;

private:
    std::map<std::string, FeatureValue> features_;
};

struct FeatureDescription {
    std::string name;
    MultiArrayDataType dataType = MultiArrayDataType::float32;
    std::vector<std::int64_t> shape;
};

struct ModelDescription {
    std::vector<FeatureDescription> inputs;
    std::vector<FeatureDescription> outputs;
};

class ModelGraph;  // the resolved operations and their weights

class Model {
public:
    // Loads the package and generates its weights. Nothing (and the error)
    // when the package is missing or invalid.
    static std::shared_ptr<Model> load(const std::filesystem::path& package, const ModelConfiguration& configuration,
                                       Error* error = nullptr);

    ~Model();

    const ModelDescription& modelDescription() const;
    const ModelConfiguration& configuration() const { return configuration_; }

    // Runs the model on the input features; every input of the description
    // must be there with its exact shape. Safe to call from several threads.
    std::shared_ptr<FeatureProvider> prediction(const FeatureProvider& input, const PredictionOptions& options,
                                                Error* error = nullptr) const;

private:
    Model(std::shared_ptr<const ModelGraph> graph, ModelConfiguration configuration);

    std::shared_ptr<const ModelGraph> graph_;
    ModelConfiguration configuration_;
};

// Whether the work placed on the Neural Engine runs on the host's processors.
// True for this runtime: every operation runs on the processor, so a Neural
// Engine load takes processors from everything else.
bool neuralEngineRunsOnHostProcessors();

// Where an operation can run and where it is placed.
enum class ComputeDevice { cpu, gpu, neuralEngine };

struct DeviceUsage {
    std::vector<ComputeDevice> supported;  // among those the compute units allow
    ComputeDevice preferred = ComputeDevice::cpu;
};

// The structure the compute plan reports, one alternative per kind of model.
struct ModelStructure {
    struct Operation {
        std::string name;
        std::string type;
        std::size_t id = 0;  // the plan's key for its device usage
    };
    struct Block {
        std::vector<Operation> operations;
    };
    struct Function {
        Block block;
    };
    struct Program {
        std::map<std::string, Function> functions;
    };
    struct Layer {
        std::string name;
        std::string type;
        std::size_t id = 0;
    };
    struct NeuralNetwork {
        std::vector<Layer> layers;
    };
    // Models that are neither a program nor a neural network.
    struct Unsupported {};

    std::variant<Unsupported, NeuralNetwork, Program> value;
};

class ComputePlan {
public:
    // Reads the package's structure and places each operation for the
    // configuration. Generates no weights.
    static std::shared_ptr<ComputePlan> load(const std::filesystem::path& package,
                                             const ModelConfiguration& configuration, Error* error = nullptr);

    const ModelStructure& modelStructure() const { return structure_; }
    // Nothing for an operation that runs on no compute device (a reshape).
    std::optional<DeviceUsage> deviceUsage(const ModelStructure::Operation& operation) const;
    std::optional<DeviceUsage> deviceUsage(const ModelStructure::Layer& layer) const;

private:
    ComputePlan(ModelStructure structure, std::vector<std::optional<DeviceUsage>> usages)
        : structure_(std::move(structure))
        , usages_(std::move(usages))
    {}

    ModelStructure structure_;
    std::vector<std::optional<DeviceUsage>> usages_;
};

}  // namespace platform::ml
