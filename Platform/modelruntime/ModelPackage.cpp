#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "ModelGraph.h"

namespace platform::ml {
namespace {

constexpr const char* errorDomain = "ModelRuntime";

// Collects the first problem found while reading a description.
class Reader {
public:
    bool failed() const { return !message_.empty(); }
    const std::string& message() const { return message_; }

    // The first message wins. Reading goes on after a failure and may run into follow-up errors,
    // which would otherwise hide the cause.
    void fail(const std::string& where, const std::string& what)
    {
        if (message_.empty()) {
            message_ = where.empty() ? what : where + ": " + what;
        }
    }

    std::string text(const QJsonObject& object, const char* key, const std::string& where)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString() || value.toString().isEmpty()) {
            fail(where, std::string("\"") + key + "\" must be a non-empty text");
            return {};
        }
        return value.toString().toStdString();
    }

    // JSON numbers are doubles, so wholeness and range are tested before the cast: 3.5, a text and
    // a missing key all fail. A failure returns low, which keeps later arithmetic within the
    // expected range.
    std::int64_t integer(const QJsonValue& value, std::int64_t low, std::int64_t high, const std::string& where)
    {
        const double number = value.toDouble(std::nan(""));
        if (!value.isDouble() || !std::isfinite(number) || number != std::floor(number) || number < double(low) ||
            number > double(high)) {
            fail(where, "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high));
            return low;
        }
        return static_cast<std::int64_t>(number);
    }

    std::vector<std::int64_t> shape(const QJsonValue& value, const std::string& where)
    {
        std::vector<std::int64_t> result;
        const QJsonArray array = value.toArray();
        // toArray gives an empty array for a value of another type, hence the separate test of
        // isArray.
        if (!value.isArray() || array.isEmpty() || static_cast<std::size_t>(array.size()) > maxRank) {
            fail(where, "a shape is a list of 1 to " + std::to_string(maxRank) + " dimensions");
            return result;
        }
        std::int64_t elements = 1;
        for (const QJsonValue dimension : array) {
            result.push_back(integer(dimension, 1, maxDimension, where + " shape"));
            elements *= result.back();
            // Checked after each factor so that the product cannot overflow: it is at most 2^20
            // before a multiplication by at most 2^16. A shape of 65536x16 just meets the limit of
            // 1048576, and 65536x17 stops here.
            if (elements > maxTensorElements) {
                fail(where, "shape has too many elements");
                break;
            }
        }
        return result;
    }

    // Two forms are accepted, and "values" takes precedence: when it is present, a seed or scale
    // beside it is not read. The count comes from the operation's sizes and is at least 1.
    std::optional<WeightSpec> weight(const QJsonValue& value, std::size_t count, const std::string& where)
    {
        if (!value.isObject()) {
            fail(where, "weights are an object with \"values\" or \"seed\" and \"scale\"");
            return std::nullopt;
        }
        const QJsonObject object = value.toObject();
        WeightSpec spec;
        if (object.contains(QLatin1String("values"))) {
            const QJsonArray values = object.value(QLatin1String("values")).toArray();
            // A "values" entry that is not a list turns into an empty array and fails here too.
            // The match matters because runStep maps the list as a matrix without checking its
            // length.
            if (static_cast<std::size_t>(values.size()) != count) {
                fail(where, "expected " + std::to_string(count) + " values");
                return std::nullopt;
            }
            std::vector<float> list;
            list.reserve(count);
            for (const QJsonValue item : values) {
                const double number = item.toDouble(std::nan(""));
                if (!item.isDouble() || !std::isfinite(number)) {
                    fail(where, "values must be finite numbers");
                    return std::nullopt;
                }
                list.push_back(static_cast<float>(number));
            }
            spec.values = std::move(list);
            return spec;
        }
        // Up to 2^53 a double holds every whole number exactly, so the seed reaches the generator
        // unaltered.
        spec.seed = static_cast<std::uint64_t>(
            integer(object.value(QLatin1String("seed")), 0, std::int64_t(1) << 53, where + " seed"));
        const QJsonValue scale = object.value(QLatin1String("scale"));
        const double number = scale.toDouble(std::nan(""));
        if (!scale.isDouble() || !std::isfinite(number) || number <= 0 || number > 1e6) {
            fail(where, "\"scale\" must be a positive number");
            return std::nullopt;
        }
        spec.scale = static_cast<float>(number);
        return spec;
    }

    // Reads the model's inputs or outputs, with what naming the list in messages. A faulty feature
    // is still appended, so the result is of use only while the reader has not failed.
    std::vector<FeatureDescription> features(const QJsonValue& value, const char* what)
    {
        std::vector<FeatureDescription> result;
        const QJsonArray array = value.toArray();
        if (!value.isArray() || array.isEmpty()) {
            fail("", std::string("\"") + what + "\" must list at least one feature");
            return result;
        }
        for (const QJsonValue item : array) {
            const QJsonObject object = item.toObject();
            const std::string where = std::string(what) + " feature";
            FeatureDescription feature;
            feature.name = text(object, "name", where);
            // A missing "dataType" reads as an empty text and is refused as well; there is no
            // default.
            if (object.value(QLatin1String("dataType")).toString() != QLatin1String("float32")) {
                fail(where + " " + feature.name, "only float32 features are supported");
            }
            feature.shape = shape(object.value(QLatin1String("shape")), where + " " + feature.name);
            // Names serve as keys, for tensor slots and for the features of a prediction, so a
            // repeated one would replace or hide the earlier.
            for (const auto& earlier : result) {
                if (earlier.name == feature.name) {
                    fail(where, "\"" + feature.name + "\" is listed twice");
                }
            }
            result.push_back(std::move(feature));
        }
        return result;
    }

    // Reads the operations of one function, inferring every tensor's shape
    // from the model inputs forward.
    std::vector<OperationSpec> operations(const QJsonValue& value, const ModelDescription& description,
                                          const std::string& where)
    {
        std::vector<OperationSpec> result;
        const QJsonArray array = value.toArray();
        if (!value.isArray() || array.isEmpty() || static_cast<std::size_t>(array.size()) > maxOperations) {
            fail(where, "must list 1 to " + std::to_string(maxOperations) + " operations");
            return result;
        }
        // Holds the shape of each tensor known so far, by name. It starts with the model inputs
        // and gains each operation's output, so an operation can read only what comes before it in
        // the list.
        std::map<std::string, std::vector<std::int64_t>> shapes;
        for (const auto& input : description.inputs) {
            shapes[input.name] = input.shape;
        }
        for (const QJsonValue item : array) {
            // Must be asked before each operation, since a failed one can leave a bad shape
            // behind. A refused reshape may record an empty shape, and calling back() on it in the
            // next operation would be undefined.
            if (failed()) {
                break;
            }
            result.push_back(operation(item.toObject(), shapes, where));
        }
        // Every function is held to the model's declared outputs. After an earlier failure this
        // loop may fail again, but the first message stays.
        for (const auto& output : description.outputs) {
            auto found = shapes.find(output.name);
            if (found == shapes.end()) {
                fail(where, "no operation produces the output \"" + output.name + "\"");
            } else if (found->second != output.shape) {
                fail(where, "the output \"" + output.name + "\" does not have its declared shape");
            }
        }
        return result;
    }

private:
    OperationSpec operation(const QJsonObject& object, std::map<std::string, std::vector<std::int64_t>>& shapes,
                            const std::string& function)
    {
        static const std::map<std::string, OperationType> types = {
            {"linear", OperationType::linear},   {"relu", OperationType::relu},
            {"tanh", OperationType::tanh},       {"sigmoid", OperationType::sigmoid},
            {"add", OperationType::add},         {"layerNorm", OperationType::layerNorm},
            {"softmax", OperationType::softmax}, {"reshape", OperationType::reshape},
        };
        OperationSpec spec;
        spec.name = text(object, "name", function + " operation");
        const std::string where = function + " operation " + spec.name;
        spec.typeName = text(object, "type", where);
        const auto type = types.find(spec.typeName);
        if (type == types.end()) {
            fail(where, "unknown operation type \"" + spec.typeName + "\"");
            return spec;
        }
        spec.type = type->second;
        spec.output = text(object, "output", where);
        // An entry that is not a text becomes an empty name. Tensors cannot have one, so
        // readInputShapes refuses it.
        for (const QJsonValue input : object.value(QLatin1String("inputs")).toArray()) {
            spec.inputs.push_back(input.toString().toStdString());
        }
        std::vector<std::vector<std::int64_t>> inputShapes;
        if (!readInputShapes(spec, shapes, where, inputShapes)) {
            return spec;
        }
        // Most types keep the shape of their first input. readParameters changes it for linear and
        // reshape.
        spec.outputShape = inputShapes.front();
        spec.inputSize = inputShapes.front().back();
        if (!readParameters(spec, object, inputShapes, where)) {
            return spec;
        }
        // The input fits the limit, but a linear operation can widen it: 1024x4 with an outputSize
        // of 2048 becomes 1024x2048, or 2097152 elements, and is refused.
        for (std::int64_t element = 1; auto d : spec.outputShape) {
            element *= d;
            if (element > maxTensorElements) {
                fail(where, "output has too many elements");
                break;
            }
        }
        // Recorded only now, so an operation cannot read its own output.
        shapes[spec.output] = spec.outputShape;
        return spec;
    }

    // The shapes of an operation's inputs, each made by an earlier operation
    // or an input of the model, into `inputShapes`; false after a failure.
    bool readInputShapes(const OperationSpec& spec, const std::map<std::string, std::vector<std::int64_t>>& shapes,
                         const std::string& where, std::vector<std::vector<std::int64_t>>& inputShapes)
    {
        // Only add takes two inputs, and they may be the same tensor.
        const std::size_t arity = spec.type == OperationType::add ? 2 : 1;
        if (spec.inputs.size() != arity) {
            fail(where, "takes " + std::to_string(arity) + " input(s)");
            return false;
        }
        for (const auto& input : spec.inputs) {
            auto found = shapes.find(input);
            if (found == shapes.end()) {
                fail(where, "reads \"" + input + "\" before anything produces it");
                return false;
            }
            inputShapes.push_back(found->second);
        }
        // Each name is written once and may not replace a model input. This gives every operation
        // an output slot of its own, on which runStep relies when it writes while reading its
        // inputs.
        if (shapes.count(spec.output) != 0) {
            fail(where, "writes \"" + spec.output + "\", which already exists");
            return false;
        }
        return true;
    }

    // What an operation of each type reads beyond its inputs; false when the
    // operation cannot be described further.
    bool readParameters(OperationSpec& spec, const QJsonObject& object,
                        const std::vector<std::vector<std::int64_t>>& inputShapes, const std::string& where)
    {
        switch (spec.type) {
        case OperationType::linear: return readLinear(spec, object, where);
        case OperationType::add:
            if (inputShapes[0] != inputShapes[1]) {
                // The failure is only recorded and the method still returns true; the loop in
                // operations stops before the next item.
                fail(where, "adds tensors of different shapes");
            }
            break;
        case OperationType::layerNorm:
            if (object.contains(QLatin1String("epsilon"))) {
                // The fallback of -1 makes a value that is not a number fail the range test.
                // Without the key, the default from OperationSpec stays.
                const double epsilon = object.value(QLatin1String("epsilon")).toDouble(-1);
                if (!(epsilon > 0 && epsilon < 1)) {
                    fail(where, "\"epsilon\" must lie between 0 and 1");
                }
                spec.epsilon = static_cast<float>(epsilon);
            }
            break;
        case OperationType::reshape:
            spec.outputShape = shape(object.value(QLatin1String("shape")), where);
            // All dimensions must be written out, as shape accepts none below 1. A 2x6 tensor may
            // become 3x4, both with 12 elements, but not 3x5.
            if (elementCount(inputShapes.front()) != elementCount(spec.outputShape)) {
                fail(where, "changes the number of elements");
            }
            break;
        default: break;
        }
        return true;
    }

    bool readLinear(OperationSpec& spec, const QJsonObject& object, const std::string& where)
    {
        spec.outputSize = integer(object.value(QLatin1String("outputSize")), 1, maxDimension, where + " outputSize");
        // Only the last dimension changes: a 2x3 input with an outputSize of 4 gives 2x4.
        spec.outputShape.back() = spec.outputSize;
        // Tested before weight is called, which reserves room for that many values. Both factors
        // are at most 65536, so the product fits in 64 bits; 4096x4096 is exactly the limit of
        // 16777216.
        if (spec.outputSize * spec.inputSize > maxWeightElements) {
            fail(where, "weights too large");
            return false;
        }
        spec.weight = weight(object.value(QLatin1String("weight")),
                             static_cast<std::size_t>(spec.outputSize * spec.inputSize), where + " weight");
        // Without the key there is no bias and the step adds none. A key that is present must hold
        // valid weights, so null is an error.
        if (object.contains(QLatin1String("bias"))) {
            spec.bias =
                weight(object.value(QLatin1String("bias")), static_cast<std::size_t>(spec.outputSize), where + " bias");
        }
        return true;
    }

    static std::int64_t elementCount(const std::vector<std::int64_t>& shape) noexcept
    {
        std::int64_t count = 1;
        for (auto d : shape) {
            count *= d;
        }
        return count;
    }

    std::string message_;
};

std::optional<QByteArray> readFile(const std::filesystem::path& path)
{
    std::error_code error;
    // Directories and missing files end here; the size is then compared with the limit before any
    // content is loaded.
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > maxDescriptionBytes) {
        return std::nullopt;
    }
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    return QByteArray::fromStdString(bytes);
}

// A program's functions, each named once, into `result`.
void readFunctions(Reader& reader, const QJsonArray& functions, ModelPackage& result)
{
    if (functions.isEmpty()) {
        reader.fail("", "a program has at least one function");
    }
    // The features in result.description must be read before this, because every function is
    // checked against the same inputs and outputs.
    for (const QJsonValue item : functions) {
        const QJsonObject object = item.toObject();
        FunctionSpec function;
        function.name = reader.text(object, "name", "function");
        for (const auto& earlier : result.functions) {
            if (earlier.name == function.name) {
                reader.fail("function " + function.name, "is listed twice");
            }
        }
        function.operations = reader.operations(object.value(QLatin1String("operations")), result.description,
                                                "function " + function.name);
        result.functions.push_back(std::move(function));
        // Stops at the first faulty function; read then discards the whole package, including what
        // was already added.
        if (reader.failed()) {
            break;
        }
    }
}

// A GLM's weights as its one linear operation, from its only input to its
// only output.
QJsonObject glmOperation(QJsonObject glm, const ModelDescription& description)
{
    // The argument is a copy, and the package's "weight" and "bias" entries pass through it
    // unchanged. The keys set here replace any of the same name in the package, so the operation
    // has to fit the declared features. The description must have an input and an output, which
    // read checks before the call.
    glm.insert(QLatin1String("name"), QLatin1String("glm"));
    glm.insert(QLatin1String("type"), QLatin1String("linear"));
    glm.insert(QLatin1String("inputs"), QJsonArray{QString::fromStdString(description.inputs[0].name)});
    glm.insert(QLatin1String("output"), QString::fromStdString(description.outputs[0].name));
    glm.insert(QLatin1String("outputSize"), static_cast<double>(description.outputs[0].shape.back()));
    return glm;
}

}  // namespace

bool neuralEngineRunsOnHostProcessors()
{
    // The answer is fixed because runStep computes every operation with Eigen on the processor.
    return true;
}

// Prefers the function called "main" and otherwise takes the first, which covers the single
// unnamed function of a neural network or GLM. There must be at least one function; read accepts
// no package without.
const FunctionSpec& ModelPackage::entry() const
{
    for (const auto& function : functions) {
        if (function.name == "main") {
            return function;
        }
    }
    return functions.front();
}

// Checks in the order in which later parts depend on earlier ones: file, JSON, format version,
// features, operations. The first failure ends the reading with a code, either packageUnreadable
// or invalidDescription, and the error argument may be null.
std::optional<ModelPackage> ModelPackage::read(const std::filesystem::path& package, Error* error)
{
    auto fail = [error](int code, std::string message) -> std::optional<ModelPackage> {
        if (error != nullptr) {
            *error = Error{errorDomain, code, std::move(message)};
        }
        return std::nullopt;
    };

    const auto bytes = readFile(package / "model.json");
    if (!bytes) {
        return fail(packageUnreadable, "no readable model description in " + package.string());
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return fail(invalidDescription, "the model description is not a JSON object");
    }
    const QJsonObject root = document.object();

    Reader reader;
    // A bad version also comes back as 1, the lower bound, so it is failed() that detects it.
    if (reader.integer(root.value(QLatin1String("formatVersion")), 1, 1, "formatVersion") != 1 || reader.failed()) {
        return fail(invalidDescription, "unsupported format version");
    }
    ModelPackage result;
    result.description.inputs = reader.features(root.value(QLatin1String("inputs")), "inputs");
    result.description.outputs = reader.features(root.value(QLatin1String("outputs")), "outputs");
    // Reading operations needs valid feature shapes, so a failure must end here and not after the
    // next part.
    if (reader.failed()) {
        return fail(invalidDescription, reader.message());
    }

    const QString kind = root.value(QLatin1String("kind")).toString();
    if (kind == QLatin1String("program")) {
        result.kind = ModelKind::program;
        readFunctions(reader, root.value(QLatin1String("functions")).toArray(), result);
    } else if (kind == QLatin1String("neuralNetwork")) {
        result.kind = ModelKind::neuralNetwork;
        result.functions.push_back(
            FunctionSpec{"", reader.operations(root.value(QLatin1String("layers")), result.description, "layers")});
    } else if (kind == QLatin1String("glmRegressor")) {
        // One linear map from the only input to the only output.
        result.kind = ModelKind::glmRegressor;
        const auto& description = result.description;
        // Comes before glmOperation, which takes the first input and the first output without
        // looking at their number.
        if (description.inputs.size() != 1 || description.outputs.size() != 1) {
            return fail(invalidDescription, "a GLM has one input and one output");
        }
        const QJsonObject glm = glmOperation(root.value(QLatin1String("glm")).toObject(), description);
        result.functions.push_back(FunctionSpec{"", reader.operations(QJsonArray{glm}, description, "glm")});
    } else {
        return fail(invalidDescription, "unknown model kind");
    }
    // Catches what readFunctions and operations recorded; up to here the result may hold half-read
    // operations.
    if (reader.failed()) {
        return fail(invalidDescription, reader.message());
    }
    return result;
}

// The order matters, as placement prefers the first device the configuration allows. Each list
// that is not empty must include the CPU, the one device allowed under every setting, or placement
// could take the front of an empty list.
std::vector<ComputeDevice> supportedDevices(OperationType type)
{
    switch (type) {
    case OperationType::reshape: return {};
    case OperationType::softmax: return {ComputeDevice::gpu, ComputeDevice::cpu};
    default: return {ComputeDevice::neuralEngine, ComputeDevice::gpu, ComputeDevice::cpu};
    }
}

}  // namespace platform::ml
