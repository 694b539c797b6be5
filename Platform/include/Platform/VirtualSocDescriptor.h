#pragma once

// Every constant of the virtual SoC, decoded strictly from one property list
// (the resource "virtual_soc.plist" of the application bundle; the
// powermetrics tool carries a copy of the same file built in).
//
// Strict means: the top level and every dictionary hold exactly the keys
// listed below (a missing or an unknown key is an error), texts are texts,
// counts are integers, other numbers may be written as integer or real, every
// number is finite and inside its range, and the cross-checks hold (idle below
// maximum frequency, thresholds rising, efficiency-core sensors always more
// than 0.1 °C apart, four-character SMC key names, cluster names that tell
// efficiency from performance the way a sample reader does).
//
//   version                      2
//   identity    brandString, model, arm64
//   cpu         efficiencyShare, maxCoresPerPerformanceCluster,
//               efficiencyClusterName, performanceClusterName,
//               performanceClusterPairNames (two texts), downShareOfIdle,
//               sleepLoad, efficiency, performance (each: idleMHz, maxMHz,
//               ladderSteps, idleCoreW, activeCoreW, coreResistanceCPerW,
//               coreTimeConstantS, sensorOffsetStepC), limits
//   gpu         model, coreCount, clusterCount, idleMHz, maxMHz, ladderSteps,
//               idleW, activeW, activeFloorW, resistanceCPerW, timeConstantS,
//               sensorOffsetStepC, rendererShare, tilerShare, limits
//   neuralEngine units (list of {cores, boardSubType}), activeW, activeFloorW
//   thermal     ambientC, dieResistanceCPerW, dieTimeConstantS, platformBaseW,
//               updateIntervalS
//   smc         efficiencyCoreKeys, performanceCoreKeys, gpuKeys,
//               packageAverageKey, packageMaximumKey
//
// Each die's limits (cpu.limits for the CPU package, gpu.limits for the GPU):
//   throttleStartC, throttleEndC, throttleMinimumFactor (its clock's factor
//   at and past the end), moderateC, heavyC, trappingC (the thermal pressure
//   it causes); the thresholds rise from above ambient + 5.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Bundle;
struct VirtualSocDescriptorResult;

struct VirtualSocDescriptor {
    struct Identity {
        std::string brandString;
        std::string model;
        int arm64 = 1;

        bool operator==(const Identity&) const = default;
    };
    // How hot a die may run: where its clock starts to fall (linearly, to
    // the minimum factor at the end temperature), and from which temperature
    // it puts the machine under Moderate, Heavy and Trapping pressure.
    struct ThermalLimits {
        double throttleStartC = 0;
        double throttleEndC = 0;
        double throttleMinimumFactor = 0;
        double moderateC = 0;
        double heavyC = 0;
        double trappingC = 0;

        bool operator==(const ThermalLimits&) const = default;
    };
    struct ClusterConstants {
        double idleMHz = 0;
        double maxMHz = 0;
        int ladderSteps = 2;  // frequency steps from idleMHz to maxMHz
        double idleCoreW = 0;
        double activeCoreW = 0;
        double coreResistanceCPerW = 0;
        double coreTimeConstantS = 0;
        double sensorOffsetStepC = 0;

        bool operator==(const ClusterConstants&) const = default;
    };
    struct Cpu {
        double efficiencyShare = 0;
        int maxCoresPerPerformanceCluster = 0;
        std::string efficiencyClusterName;
        std::string performanceClusterName;
        std::array<std::string, 2> performanceClusterPairNames;
        // Share of a sleeping cluster's idle time that its cores spend
        // powered down.
        double downShareOfIdle = 0;
        // A cluster whose busiest core was busy no more than this share of the
        // time is powered down: its cores report down ratios, its clock the
        // lowest step and its performance-core sensors the 40.0 placeholder.
        double sleepLoad = 0;
        ClusterConstants efficiency;
        ClusterConstants performance;
        ThermalLimits limits;  // of the package (the cores' mean temperature)

        // Whether a cluster whose busiest core had that load sleeps.
        bool sleeps(double busiestLoad) const { return busiestLoad <= sleepLoad; }

        bool operator==(const Cpu&) const = default;
    };
    struct Gpu {
        std::string model;
        int coreCount = 0;
        int clusterCount = 0;
        double idleMHz = 0;
        double maxMHz = 0;
        int ladderSteps = 2;
        double idleW = 0;
        double activeW = 0;
        double activeFloorW = 0;
        double resistanceCPerW = 0;
        double timeConstantS = 0;
        double sensorOffsetStepC = 0;
        double rendererShare = 0;
        double tilerShare = 0;
        ThermalLimits limits;

        bool operator==(const Gpu&) const = default;
    };
    struct NeuralEngineUnit {
        int cores = 0;
        int boardSubType = 0;

        bool operator==(const NeuralEngineUnit&) const = default;
    };
    struct NeuralEngine {
        std::vector<NeuralEngineUnit> units;
        double activeW = 0;
        double activeFloorW = 0;

        bool operator==(const NeuralEngine&) const = default;
    };
    struct Thermal {
        double ambientC = 0;
        double dieResistanceCPerW = 0;
        double dieTimeConstantS = 0;
        double platformBaseW = 0;
        double updateIntervalS = 0;

        bool operator==(const Thermal&) const = default;
    };
    struct Smc {
        std::vector<std::string> efficiencyCoreKeys;
        std::vector<std::string> performanceCoreKeys;
        std::vector<std::string> gpuKeys;
        std::string packageAverageKey;
        std::string packageMaximumKey;

        bool operator==(const Smc&) const = default;
    };

    Identity identity;
    Cpu cpu;
    Gpu gpu;
    NeuralEngine neuralEngine;
    Thermal thermal;
    Smc smc;

    bool operator==(const VirtualSocDescriptor&) const = default;

    using Result = VirtualSocDescriptorResult;

    // A clock's frequency steps: `steps` whole-MHz values spread evenly from
    // the idle to the maximum frequency, both included.
    static std::vector<double> frequencyLadder(double idleMHz, double maxMHz, int steps);

    static Result parse(std::string_view bytes);
    static Result load(const std::filesystem::path& file);
    // The resource "virtual_soc.plist" of the bundle.
    static Result fromBundle(const Bundle& bundle);
    // The copy built into the program.
    static Result builtIn();
};

// A decoded descriptor, or the first fault found ("gpu.limits.moderateC: missing").
struct VirtualSocDescriptorResult {
    std::optional<VirtualSocDescriptor> descriptor;
    std::string error;
};

}  // namespace platform
