#pragma once

#include <QString>

#include <optional>

// The machine's identity, read once when the system monitor is made.
struct SystemProfile {
    QString hostName;          // "Mac" when unknown
    QString model;             // hw.model; "Apple Mac" when unknown
    QString chip;              // brand string; "Apple Silicon" or "Unknown CPU" when unknown
    int cpuCoreCount = 0;      // active processor count
    double totalMemoryGB = 0;  // GB of 2^30 bytes
    QString gpuName;
    std::optional<int> gpuCoreCount;
    std::optional<int> gpuClusterCount;
    std::optional<int> neCoreCount;
    QString operatingSystem;  // begins "Version "
};
