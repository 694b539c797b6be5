#pragma once

// The Neural Engine load model and its input and output, wrapping the model
// package "ANEStress.mlmodelc" of the application's resources: one input
// "input", 32-bit floats of shape [1, 1, 1024].

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Platform/ModelRuntime.h"

class ANEStressInput final : public platform::ml::FeatureProvider {
public:
    explicit ANEStressInput(std::shared_ptr<platform::ml::MultiArray> input)
        : input(std::move(input))
    {}

    std::set<std::string> featureNames() const override { return {"input"}; }
    std::optional<platform::ml::FeatureValue> featureValue(const std::string& name) const override;

    std::shared_ptr<platform::ml::MultiArray> input;
};

class ANEStressOutput final : public platform::ml::FeatureProvider {
public:
    explicit ANEStressOutput(std::shared_ptr<platform::ml::FeatureProvider> provider)
        : provider(std::move(provider))
    {}

    std::set<std::string> featureNames() const override { return provider->featureNames(); }
    std::optional<platform::ml::FeatureValue> featureValue(const std::string& name) const override
    {
        return provider->featureValue(name);
    }

    std::shared_ptr<platform::ml::FeatureProvider> provider;
};

class ANEStress {
public:
    // The model package in the application bundle, when it is there.
    static std::optional<std::filesystem::path> urlOfModelInThisBundle();

    // Loads the model in the application bundle.
    static std::optional<ANEStress> load(const platform::ml::ModelConfiguration& configuration,
                                         platform::ml::Error* error = nullptr);
    // Loads the model at the URL (a missing URL fails like a missing
    // package). Nothing, and the error, on failure.
    static std::optional<ANEStress> load(const std::optional<std::filesystem::path>& url,
                                         const platform::ml::ModelConfiguration& configuration,
                                         platform::ml::Error* error = nullptr);

    std::shared_ptr<ANEStressOutput> prediction(const ANEStressInput& input,
                                                const platform::ml::PredictionOptions& options,
                                                platform::ml::Error* error = nullptr) const;

    std::shared_ptr<platform::ml::Model> model;
};
