#pragma once

// The inside of a model package: its description read and checked
// (ModelPackage), and the operations resolved to tensor slots with their
// weights, ready to run (ModelGraph).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ModelRuntime.h"

namespace platform::ml {

// Limits that keep a package from asking for absurd amounts of memory.
inline constexpr std::int64_t maxDimension = 1 << 16;
inline constexpr std::int64_t maxTensorElements = 1 << 20;
inline constexpr std::int64_t maxWeightElements = 1 << 24;
inline constexpr std::size_t maxOperations = 4096;
inline constexpr std::size_t maxRank = 5;
inline constexpr std::uintmax_t maxDescriptionBytes = 4 << 20;

enum class OperationType { linear, relu, tanh, sigmoid, add, layerNorm, softmax, reshape };

// Weights as the package gives them: listed, or drawn uniformly from
// [-scale, scale) by a generator started from the seed.
struct WeightSpec {
    std::optional<std::vector<float>> values;
    std::uint64_t seed = 0;
    float scale = 0;
};

struct OperationSpec {
    std::string name;
    OperationType type = OperationType::relu;
    std::string typeName;
    std::vector<std::string> inputs;
    std::string output;
    std::vector<std::int64_t> outputShape;  // inferred
    std::int64_t inputSize = 0;             // linear: the last dimension of its input
    std::int64_t outputSize = 0;            // linear
    std::optional<WeightSpec> weight;       // linear
    std::optional<WeightSpec> bias;         // linear, optional
    float epsilon = 1e-5f;                  // layerNorm
};

struct FunctionSpec {
    std::string name;
    std::vector<OperationSpec> operations;
};

enum class ModelKind { program, neuralNetwork, glmRegressor };

struct ModelPackage {
    ModelKind kind = ModelKind::program;
    ModelDescription description;
    // A program's functions in package order; a neural network or a GLM is
    // one unnamed function. The function that runs is "main" (or the only one).
    std::vector<FunctionSpec> functions;

    const FunctionSpec& entry() const;

    // Reads "<package>/model.json" and checks it.
    static std::optional<ModelPackage> read(const std::filesystem::path& package, Error* error);
};

// The devices an operation type can run on, in order of preference; empty for
// operations that need no compute device.
std::vector<ComputeDevice> supportedDevices(OperationType type);

// Shared, immutable weights generated from a seed (one copy per process for a
// given seed, count and scale while any model uses them).
std::shared_ptr<const std::vector<float>> generatedWeights(std::uint64_t seed, std::size_t count, float scale);

class ModelGraph {
public:
    struct Step {
        OperationType type = OperationType::relu;
        std::vector<std::size_t> inputs;  // tensor slots
        std::size_t output = 0;
        std::int64_t rows = 1;     // product of the leading dimensions of the input
        std::int64_t columns = 1;  // last dimension of the input
        std::int64_t outputSize = 0;
        std::shared_ptr<const std::vector<float>> weight;  // outputSize x columns, row-major
        std::shared_ptr<const std::vector<float>> bias;    // outputSize
        float epsilon = 1e-5f;
    };

    static std::shared_ptr<const ModelGraph> make(const ModelPackage& package, Error* error);

    const ModelDescription& description() const { return description_; }

    // Runs the steps, unless isCancelled (asked before each) calls them off;
    // the input arrays are in description order. Gives the outputs in
    // description order.
    std::vector<std::shared_ptr<MultiArray>> run(const std::vector<const MultiArray*>& inputs,
                                                 const std::function<bool()>& isCancelled, Error* error) const;

private:
    ModelDescription description_;
    std::vector<std::size_t> slotSizes_;
    std::vector<std::size_t> inputSlots_;
    std::vector<std::size_t> outputSlots_;
    std::vector<Step> steps_;
};

// The arithmetic of one step (Eigen).
void runStep(const ModelGraph::Step& step, const std::vector<const std::vector<float>*>& inputs,
             std::vector<float>& output);

}  // namespace platform::ml
