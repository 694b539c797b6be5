#pragma once

// Where the operations of the Neural Engine model are placed (the placement
// summary, such as "NeuralEngine 9, CPU 1"), for the diagnostics. Worked out
// once per owner, in the background of the first model load; any thread may
// read it.

#include <QString>

#include <filesystem>
#include <mutex>
#include <optional>

#include "Platform/ModelRuntime.h"

class ModelPlacement {
public:
    // The summary, once an analysis has finished.
    std::optional<QString> summary() const;
    // Analyses the package at the URL on the calling thread and stores its
    // summary; false (and the summary unchanged) when its plan cannot be loaded.
    bool analyze(const std::optional<std::filesystem::path>& url,
                 const platform::ml::ModelConfiguration& configuration);

    // The devices of a plan's operations counted by name, largest count first
    // and equal counts by name: "NeuralEngine 12, CPU 3". Empty for a model
    // that is neither a program nor a neural network.
    static QString summarize(const platform::ml::ComputePlan& plan);

private:
    mutable std::mutex lock_;
    std::optional<QString> summary_;
};
