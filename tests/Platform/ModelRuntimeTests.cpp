/*
 * Writes small model packages as JSON into a temporary folder, loads them and checks what they
 * compute. A test takes its package path from write, usually with a description built by program,
 * hands it to Model::load or ComputePlan::load, and reads the "output" tensor through predict.
 * Expected values are worked out by hand or with the standard math functions. Further tests cover
 * refused packages, mismatched inputs, cancellation, concurrent predictions and the compute device
 * chosen for each operation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "Platform/ModelRuntime.h"
#include "TemporaryDirectory.h"

namespace ml = platform::ml;

namespace {

// A model package with the given description in a temporary folder.
class ModelPackageTest : public ::testing::Test {
protected:
    // A package is a folder with model.json inside. Writing the same name again in one test
    // replaces the description, so tests that need several packages at once must give them
    // different names.
    std::filesystem::path write(const std::string& json, const std::string& name = "Model")
    {
        auto package = folder.path() / (name + ".mlmodelc");
        std::filesystem::create_directories(package);
        std::ofstream(package / "model.json") << json;
        return package;
    }

    // A one-input program on shape [1, n] whose main function is the given operations.
    static std::string program(const std::string& operations, const std::string& inputShape = "[1, 3]",
                               const std::string& outputShape = "[1, 3]")
    {
        // The operations and shapes are pasted in as JSON text and not checked here, which lets
        // tests build faulty descriptions. The tensor names are fixed: a valid program reads
        // "input" and ends by producing "output".
        return R"({"formatVersion": 1, "kind": "program",
                   "inputs": [{"name": "input", "dataType": "float32", "shape": )" +
               inputShape + R"(}],
                   "outputs": [{"name": "output", "dataType": "float32", "shape": )" +
               outputShape + R"(}],
                   "functions": [{"name": "main", "operations": [)" +
               operations + "]}]}";
    }

    // Fills the array by flat index with the last dimension running fastest, so {1, 2, 3, 4, 0, 2}
    // in shape [2, 3] has the rows 1 2 3 and 4 0 2. The shape must be one that make accepts and
    // must hold at least as many elements as there are values.
    static std::shared_ptr<ml::MultiArray> array(std::vector<std::int64_t> shape, std::vector<float> values)
    {
        auto result = ml::MultiArray::make(std::move(shape), ml::MultiArrayDataType::float32);
        for (std::size_t i = 0; i < values.size(); ++i) {
            result->setValue(i, values[i]);
        }
        return result;
    }

    // The model's "output" for the "input".
    static std::vector<float> predict(const ml::Model& model, std::shared_ptr<ml::MultiArray> input)
    {
        ml::DictionaryFeatureProvider features({{"input", ml::FeatureValue(std::move(input))}});
        ml::Error error;
        auto result = model.prediction(features, {}, &error);
        // Not fatal, since the function returns a value. After a failure the caller gets an empty
        // vector, which its own size or value check then rejects.
        EXPECT_NE(result, nullptr) << error.message;
        if (result == nullptr) {
            return {};
        }
        const auto output = result->featureValue("output")->multiArrayValue();
        // Copied into a vector, so the values no longer depend on the result, which goes away on
        // return.
        return std::vector<float>(output->data(), output->data() + output->count());
    }

    TemporaryDirectory folder;
};

}  // namespace

TEST_F(ModelPackageTest, ALinearLayerWithListedWeightsComputesItsOutput)
{
    // The weights are listed output by output: 1 0 -1 belongs to the first output and 0.5 0.5 0.5
    // to the second. Three inputs and two outputs need six weights and two biases.
    const auto package = write(program(R"(
        {"name": "dense", "type": "linear", "inputs": ["input"], "output": "dense", "outputSize": 2,
         "weight": {"values": [1, 0, -1, 0.5, 0.5, 0.5]}, "bias": {"values": [0.1, -0.2]}},
        {"name": "relu", "type": "relu", "inputs": ["dense"], "output": "output"})",
                                       "[2, 3]", "[2, 2]"));
    ml::Error error;
    auto model = ml::Model::load(package, {}, &error);
    ASSERT_NE(model, nullptr) << error.message;
    ASSERT_EQ(model->modelDescription().inputs.size(), 1u);
    EXPECT_EQ(model->modelDescription().inputs[0].shape, (std::vector<std::int64_t>{2, 3}));

    // Each row is mapped on its own: [1, 2, 3] -> [-1.9, 2.8] -> [0, 2.8].
    const auto output = predict(*model, array({2, 3}, {1, 2, 3, 4, 0, 2}));
    ASSERT_EQ(output.size(), 4u);
    EXPECT_FLOAT_EQ(output[0], 0.0f);
    EXPECT_FLOAT_EQ(output[1], 2.8f);
    // The second row is 4 0 2: 4 - 2 + 0.1 = 2.1, and 0.5 * 6 - 0.2 = 2.8. Both are positive, so
    // relu leaves them alone.
    EXPECT_FLOAT_EQ(output[2], 2.1f);
    EXPECT_FLOAT_EQ(output[3], 2.8f);
}

TEST_F(ModelPackageTest, EachOperationComputesItsFunction)
{
    const std::vector<float> x = {-1.0f, 0.0f, 2.0f};
    // The middle term is exp(0) = 1.
    const float sumExp = std::exp(-1.0f) + 1.0f + std::exp(2.0f);
    const float mean = 1.0f / 3.0f;
    // The middle element is 0, so its squared distance is mean * mean. The sum is divided by 3,
    // the full count and not one less: (16 + 1 + 25) / 9 / 3 is about 1.556.
    const float variance = ((x[0] - mean) * (x[0] - mean) + mean * mean + (x[2] - mean) * (x[2] - mean)) / 3;
    // The small constant is added under the root, which also keeps the divisor above zero when all
    // elements are equal. Here the deviation is about 1.247, so the last element becomes 1.667 /
    // 1.247, about 1.336.
    const float deviation = std::sqrt(variance + 1e-5f);
    struct Case {
        std::string type;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {"relu", {0.0f, 0.0f, 2.0f}},
        {"tanh", {std::tanh(-1.0f), 0.0f, std::tanh(2.0f)}},
        {"sigmoid", {1 / (1 + std::exp(1.0f)), 0.5f, 1 / (1 + std::exp(-2.0f))}},
        {"softmax", {std::exp(-1.0f) / sumExp, 1 / sumExp, std::exp(2.0f) / sumExp}},
        {"layerNorm", {(x[0] - mean) / deviation, -mean / deviation, (x[2] - mean) / deviation}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.type);
        // The operation's type doubles as the package name, so each round has its own folder.
        auto model = ml::Model::load(
            write(program(R"({"name": "op", "type": ")" + test.type + R"(", "inputs": ["input"], "output": "output"})"),
                  test.type),
            {});
        ASSERT_NE(model, nullptr);
        const auto output = predict(*model, array({1, 3}, x));
        ASSERT_EQ(output.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(output[i], test.expected[i], 1e-5f) << i;
        }
    }

    // add takes two tensors; reshape only changes the shape.
    auto model = ml::Model::load(write(program(R"(
        {"name": "flat", "type": "reshape", "inputs": ["input"], "output": "flat", "shape": [3]},
        {"name": "back", "type": "reshape", "inputs": ["flat"], "output": "back", "shape": [1, 3]},
        {"name": "sum", "type": "add", "inputs": ["input", "back"], "output": "output"})"),
                                       "add"),
                                 {});
    ASSERT_NE(model, nullptr);
    // The reshapes go from [1, 3] to [3] and back without touching the values, so the sum is the
    // input added to itself. Doubling is exact in floating point, which allows comparison without
    // a tolerance.
    EXPECT_EQ(predict(*model, array({1, 3}, x)), (std::vector<float>{-2.0f, 0.0f, 4.0f}));
}

TEST_F(ModelPackageTest, SeededWeightsAreTheSameOnEveryLoadAndStayWithinTheirScale)
{
    // One input of 1 through a linear map without bias reads out a weight column.
    auto seeded = [&](int seed) {
        // The scale is the same for both seeds, so a difference between models can only come from
        // the seed. Equal seeds write the same package again, and the second load starts from the
        // file afresh.
        return write(program(R"({"name": "dense", "type": "linear", "inputs": ["input"], "output": "output",
                                 "outputSize": 64, "weight": {"seed": )" +
                                 std::to_string(seed) + R"(, "scale": 0.5}})",
                             "[1, 1]", "[1, 64]"),
                     "Seed" + std::to_string(seed));
    };
    auto first = ml::Model::load(seeded(7), {});
    auto again = ml::Model::load(seeded(7), {});
    auto other = ml::Model::load(seeded(8), {});
    ASSERT_TRUE(first && again && other);
    const auto weights = predict(*first, array({1, 1}, {1.0f}));
    ASSERT_EQ(weights.size(), 64u);
    // Compared exactly: the generator has to give the same bits on each load, not just similar
    // values.
    EXPECT_EQ(predict(*again, array({1, 1}, {1.0f})), weights);
    EXPECT_NE(predict(*other, array({1, 1}, {1.0f})), weights);
    // Both start outside the permitted range, so the first weight replaces them.
    float low = 1, high = -1;
    for (float w : weights) {
        // The range includes the negative end and excludes the positive one: with scale 0.5, -0.5
        // may occur and 0.5 may not.
        EXPECT_GE(w, -0.5f);
        EXPECT_LT(w, 0.5f);
        low = std::min(low, w);
        high = std::max(high, w);
    }
    EXPECT_LT(low, -0.25f);  // spread over the range, not stuck at a value
    EXPECT_GT(high, 0.25f);
}

TEST_F(ModelPackageTest, InvalidPackagesAreRefusedWithTheReason)
{
    struct Case {
        const char* what;
        std::optional<std::string> json;  // none: no package at all
        int code;
    };
    // Three inputs and three outputs need nine weights, but only three are listed.
    const std::string linear = R"({"name": "dense", "type": "linear", "inputs": ["input"], "output": "output",
                                   "outputSize": 3, "weight": {"values": [1, 2, 3]}})";
    // Each row breaks one rule and is otherwise kept plausible, so the refusal has a single cause.
    // The huge layer, for instance, declares an output of [1, 70000] that matches its outputSize,
    // which leaves only the size to object to. A missing package has a code of its own; everything
    // wrong inside a description shares invalidDescription.
    const std::vector<Case> cases = {
        {"missing package", std::nullopt, ml::packageUnreadable},
        {"not JSON", std::string("{\"formatVersion\": 1,"), ml::invalidDescription},
        {"other format version", R"({"formatVersion": 2})", ml::invalidDescription},
        {"unknown kind",
         R"({"formatVersion": 1, "kind": "tree", "inputs": [{"name": "input", "dataType": "float32", "shape": [1]}],
                            "outputs": [{"name": "output", "dataType": "float32", "shape": [1]}]})",
         ml::invalidDescription},
        {"unknown operation", program(R"({"name": "op", "type": "conv", "inputs": ["input"], "output": "output"})"),
         ml::invalidDescription},
        {"reads a tensor nobody made",
         program(R"({"name": "op", "type": "relu", "inputs": ["nothing"], "output": "output"})"),
         ml::invalidDescription},
        {"output never produced", program(R"({"name": "op", "type": "relu", "inputs": ["input"], "output": "other"})"),
         ml::invalidDescription},
        {"output of another shape",
         program(R"({"name": "op", "type": "relu", "inputs": ["input"], "output": "output"})", "[1, 3]", "[1, 4]"),
         ml::invalidDescription},
        {"weights of the wrong count", program(linear), ml::invalidDescription},
        {"float16 input",
         R"({"formatVersion": 1, "kind": "program", "inputs": [{"name": "input", "dataType": "float16", "shape": [1]}]})",
         ml::invalidDescription},
        {"huge layer",
         program(R"({"name": "dense", "type": "linear", "inputs": ["input"], "output": "output",
                                   "outputSize": 70000, "weight": {"seed": 1, "scale": 1}})",
                 "[1, 3]", "[1, 70000]"),
         ml::invalidDescription},
        {"reshape changing the size",
         program(R"({"name": "op", "type": "reshape", "inputs": ["input"], "output": "output", "shape": [1, 4]})",
                 "[1, 3]", "[1, 4]"),
         ml::invalidDescription},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // The index keeps the packages apart. A row without JSON points at a folder that was never
        // created.
        const auto package =
            cases[i].json ? write(*cases[i].json, "Case" + std::to_string(i)) : folder.path() / "Absent.mlmodelc";
        ml::Error error;
        EXPECT_EQ(ml::Model::load(package, {}, &error), nullptr);
        EXPECT_EQ(error.domain, "ModelRuntime");
        EXPECT_EQ(error.code, cases[i].code) << error.message;
        EXPECT_FALSE(error.message.empty());
        // The plan must refuse the same packages as the model. It is called without an error here,
        // so only the null result is checked.
        EXPECT_EQ(ml::ComputePlan::load(package, {}), nullptr);
    }
}

TEST_F(ModelPackageTest, PredictionsNeedTheDeclaredInput)
{
    auto model = ml::Model::load(
        write(program(R"({"name": "op", "type": "relu", "inputs": ["input"], "output": "output"})")), {});
    ASSERT_NE(model, nullptr);
    ml::Error error;
    EXPECT_EQ(model->prediction(ml::DictionaryFeatureProvider({}), {}, &error), nullptr);
    EXPECT_EQ(error.code, ml::featureMismatch);
    // Shape [3, 1] has the same three elements as the declared [1, 3]. An equal count is not
    // enough; the dimensions themselves must match.
    ml::DictionaryFeatureProvider wrongShape({{"input", ml::FeatureValue(array({3, 1}, {1, 2, 3}))}});
    error = {};
    EXPECT_EQ(model->prediction(wrongShape, {}, &error), nullptr);
    EXPECT_EQ(error.code, ml::featureMismatch);

    // Refused are a shape without dimensions, a zero, a negative and a too large one: 2^11 * 2^11
    // is 4194304 elements, though each dimension alone is modest.
    for (const auto& shape : {std::vector<std::int64_t>{}, {1, 0}, {-1}, {1 << 11, 1 << 11}}) {
        EXPECT_EQ(ml::MultiArray::make(shape, ml::MultiArrayDataType::float32, &error), nullptr);
    }
}

TEST_F(ModelPackageTest, APredictionCalledOffEndsBeforeItsNextOperation)
{
    // Three operations; the prediction asks before each whether it is called
    // off, and stops at the first yes.
    auto model = ml::Model::load(write(program(R"(
        {"name": "a", "type": "relu", "inputs": ["input"], "output": "a"},
        {"name": "b", "type": "tanh", "inputs": ["a"], "output": "b"},
        {"name": "c", "type": "relu", "inputs": ["b"], "output": "output"})")),
                                 {});
    ASSERT_NE(model, nullptr);
    const ml::DictionaryFeatureProvider input({{"input", ml::FeatureValue(array({1, 3}, {1, -2, 3}))}});
    for (int calledOffAt : {1, 2, 3, 0}) {  // 0: never
        SCOPED_TRACE(calledOffAt);
        // Starts again for each round. The function below counts its own calls, so asked also
        // tells how far the prediction got.
        int asked = 0;
        ml::PredictionOptions options;
        // The count is raised before the comparison, so it starts at 1 and can never equal 0; that
        // is why 0 stands for never.
        options.isCancelled = [&] { return ++asked == calledOffAt; };
        ml::Error error;
        const auto result = model->prediction(input, options, &error);
        if (calledOffAt == 0) {
            EXPECT_NE(result, nullptr);
            // One question for each of the three operations, and none after the last.
            EXPECT_EQ(asked, 3);
        } else {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(error.code, ml::cancelled);
            // No further question follows a yes: called off at 2, the prediction has asked twice
            // and run only the first operation.
            EXPECT_EQ(asked, calledOffAt);
        }
    }
}

TEST_F(ModelPackageTest, OneModelServesPredictionsFromSeveralThreads)
{
    auto model = ml::Model::load(write(program(R"(
        {"name": "dense", "type": "linear", "inputs": ["input"], "output": "hidden", "outputSize": 256,
         "weight": {"seed": 3, "scale": 0.1}},
        {"name": "head", "type": "linear", "inputs": ["hidden"], "output": "output", "outputSize": 3,
         "weight": {"seed": 4, "scale": 0.1}})")),
                                 {});
    ASSERT_NE(model, nullptr);
    // Computed on this thread before the others start, as the reference for all 800 later
    // predictions.
    const auto expected = predict(*model, array({1, 3}, {0.5f, -0.25f, 1.0f}));
    constexpr int threadCount = 4;
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    // The threads share this counter, hence the atomic. The model and the expected values are
    // shared too but only read, and each prediction builds its own input array.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // An exact comparison: scratch data shared between predictions could show up as a
                // difference here.
                if (predict(*model, array({1, 3}, {0.5f, -0.25f, 1.0f})) != expected) {
                    ++mismatches;
                }
            }
        });
    }
    // Joined before the count is read, and before the locals that the threads hold by reference go
    // out of scope. A std::thread destroyed while still joinable would end the program.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(ModelPackageTest, TheComputePlanPlacesEachOperationWithinTheComputeUnits)
{
    const auto package = write(R"({"formatVersion": 1, "kind": "program",
        "inputs": [{"name": "input", "dataType": "float32", "shape": [1, 4]}],
        "outputs": [{"name": "output", "dataType": "float32", "shape": [4]}],
        "functions": [
          {"name": "main", "operations": [
            {"name": "dense", "type": "linear", "inputs": ["input"], "output": "dense", "outputSize": 4,
             "weight": {"seed": 1, "scale": 1}},
            {"name": "probabilities", "type": "softmax", "inputs": ["dense"], "output": "probabilities"},
            {"name": "flat", "type": "reshape", "inputs": ["probabilities"], "output": "output", "shape": [4]}]},
          {"name": "alternative", "operations": [
            {"name": "flat", "type": "reshape", "inputs": ["input"], "output": "output", "shape": [4]}]}]})");
    using D = ml::ComputeDevice;
    // The supported devices are compared in order, the preferred one first and the CPU last.
    struct Case {
        ml::ComputeUnits units;
        D linear;
        std::vector<D> linearSupported;
        D softmax;
    };
    // The softmax column shows that the neural engine does not take this operation: with
    // cpuAndNeuralEngine it falls back to the CPU, and with all units it goes to the GPU while the
    // linear layer goes to the neural engine.
    const std::vector<Case> cases = {
        {ml::ComputeUnits::cpuOnly, D::cpu, {D::cpu}, D::cpu},
        {ml::ComputeUnits::cpuAndGPU, D::gpu, {D::gpu, D::cpu}, D::gpu},
        {ml::ComputeUnits::cpuAndNeuralEngine, D::neuralEngine, {D::neuralEngine, D::cpu}, D::cpu},
        {ml::ComputeUnits::all, D::neuralEngine, {D::neuralEngine, D::gpu, D::cpu}, D::gpu},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(static_cast<int>(test.units));
        auto plan = ml::ComputePlan::load(package, {.computeUnits = test.units});
        ASSERT_NE(plan, nullptr);
        // Points into the plan, so it and the references taken from it are valid only while this
        // plan is alive. It is null if the model is of another kind.
        const auto* program = std::get_if<ml::ModelStructure::Program>(&plan->modelStructure().value);
        ASSERT_NE(program, nullptr);
        ASSERT_EQ(program->functions.size(), 2u);
        const auto& main = program->functions.at("main").block.operations;
        ASSERT_EQ(main.size(), 3u);
        EXPECT_EQ(main[0].name, "dense");
        EXPECT_EQ(main[0].type, "linear");
        // The plan is asked with the operation objects from its own structure, not with their
        // names; "flat" occurs in both functions, so a name alone would be ambiguous.
        EXPECT_EQ(plan->deviceUsage(main[0])->preferred, test.linear);
        EXPECT_EQ(plan->deviceUsage(main[0])->supported, test.linearSupported);
        EXPECT_EQ(plan->deviceUsage(main[1])->preferred, test.softmax);
        EXPECT_FALSE(plan->deviceUsage(main[2]).has_value()) << "a reshape runs on no device";
    }

    // The main function is the one that runs.
    auto model = ml::Model::load(package, {});
    ASSERT_NE(model, nullptr);
    const auto output = predict(*model, array({1, 4}, {1, 2, 3, 4}));
    float sum = 0;
    for (float value : output) {
        sum += value;
    }
    // Softmax outputs add up to 1. The alternative function only reshapes and would give 1 + 2 + 3
    // + 4 = 10, so the sum tells which of the two ran.
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
}

TEST_F(ModelPackageTest, NeuralNetworksHaveLayersAndOtherModelsNoStructure)
{
    const std::string features = R"("inputs": [{"name": "input", "dataType": "float32", "shape": [1, 2]}],
        "outputs": [{"name": "output", "dataType": "float32", "shape": [1, 2]}])";
    // The weights form the identity matrix, so the hidden tensor equals the input and only relu
    // changes anything: -1 3 becomes 0 3.
    auto network = write(R"({"formatVersion": 1, "kind": "neuralNetwork", )" + features + R"(,
        "layers": [{"name": "dense", "type": "linear", "inputs": ["input"], "output": "hidden", "outputSize": 2,
                    "weight": {"values": [1, 0, 0, 1]}},
                   {"name": "act", "type": "relu", "inputs": ["hidden"], "output": "output"}]})",
                         "Network");
    auto plan = ml::ComputePlan::load(network, {.computeUnits = ml::ComputeUnits::cpuAndNeuralEngine});
    ASSERT_NE(plan, nullptr);
    const auto* layers = std::get_if<ml::ModelStructure::NeuralNetwork>(&plan->modelStructure().value);
    ASSERT_NE(layers, nullptr);
    ASSERT_EQ(layers->layers.size(), 2u);
    EXPECT_EQ(layers->layers[1].name, "act");
    EXPECT_EQ(plan->deviceUsage(layers->layers[1])->preferred, ml::ComputeDevice::neuralEngine);
    auto model = ml::Model::load(network, {});
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(predict(*model, array({1, 2}, {-1, 3})), (std::vector<float>{0, 3}));

    auto regressor = write(R"({"formatVersion": 1, "kind": "glmRegressor", )" + features + R"(,
        "glm": {"weight": {"values": [2, 0, 0, 3]}, "bias": {"values": [1, 1]}}})",
                           "Regressor");
    // This replaces the network's plan, so the layers pointer taken from it must not be used from
    // here on.
    plan = ml::ComputePlan::load(regressor, {});
    ASSERT_NE(plan, nullptr);
    // A plan still loads for this kind but has no operations to list. The model itself runs all
    // the same, as the prediction below shows.
    EXPECT_TRUE(std::holds_alternative<ml::ModelStructure::Unsupported>(plan->modelStructure().value));
    model = ml::Model::load(regressor, {});
    ASSERT_NE(model, nullptr);
    // The weights scale each input on its own and the bias adds 1: 2 * 1 + 1 = 3 and 3 * 2 + 1 =
    // 7.
    EXPECT_EQ(predict(*model, array({1, 2}, {1, 2})), (std::vector<float>{3, 7}));
}
