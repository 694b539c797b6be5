/*
 * Finds a model package in the application bundle, loads it and runs predictions on it. The path
 * lookup feeds the two load overloads, and a loaded object keeps the model that prediction() then
 * uses. A failed step yields an empty optional or a null pointer.
 */
#include "engines/ANEStress.h"

#include "Platform/Bundle.h"

std::optional<platform::ml::FeatureValue> ANEStressInput::featureValue(const std::string& name) const
{
    // Only the one name that featureNames() reports has a value.
    if (name != "input") {
        return std::nullopt;
    }
    return platform::ml::FeatureValue(input);
}

std::optional<std::filesystem::path> ANEStress::urlOfModelInThisBundle()
{
    const auto bundle = platform::Bundle::main();
    if (!bundle) {
        return std::nullopt;
    }
    return bundle->resource("ANEStress", "mlmodelc");
}

std::optional<ANEStress> ANEStress::load(const platform::ml::ModelConfiguration& configuration,
                                         platform::ml::Error* error)
{
    return load(urlOfModelInThisBundle(), configuration, error);
}

std::optional<ANEStress> ANEStress::load(const std::optional<std::filesystem::path>& url,
                                         const platform::ml::ModelConfiguration& configuration,
                                         platform::ml::Error* error)
{
    // Tested before the dereference below; an absent path does not reach the runtime, so the error
    // is filled in here.
    if (!url) {
        if (error != nullptr) {
            *error = platform::ml::Error{"ModelRuntime", platform::ml::packageUnreadable,
                                         "the model ANEStress is not in the bundle"};
        }
        return std::nullopt;
    }
    auto model = platform::ml::Model::load(*url, configuration, error);
    if (model == nullptr) {
        return std::nullopt;
    }
    return ANEStress{std::move(model)};
}

std::shared_ptr<ANEStressOutput> ANEStress::prediction(const ANEStressInput& input,
                                                       const platform::ml::PredictionOptions& options,
                                                       platform::ml::Error* error) const
{
    auto features = model->prediction(input, options, error);
    // The output forwards its calls to this pointer unchecked, so null must not be wrapped.
    if (features == nullptr) {
        return nullptr;
    }
    return std::make_shared<ANEStressOutput>(std::move(features));
}
