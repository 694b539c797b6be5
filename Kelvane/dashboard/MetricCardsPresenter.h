#pragma once

// The four metric cards (RAM, CPU, GPU, NEURAL ENGINE) of the newest sample:
// load fractions, labelled figures, the pressure colour and the Neural
// Engine's activity bars and rate.

#include <QList>
#include <QString>

#include <optional>
#include <vector>

#include "common/MetricRowText.h"
#include "model/ColorRole.h"
#include "model/MetricSample.h"

struct LoadCard {
    double fraction = 0;              // of the track, 0 to 1
    std::vector<MetricRowText> rows;  // "Power:", "Freq (average):"

    friend bool operator==(const LoadCard&, const LoadCard&) = default;
};

struct RamCard {
    double fraction = 0;  // used memory of the machine's physical memory, 0 to 1
    QString pressure;     // the pressure text unchanged
    ColorRole pressureColour = ColorRole::green;
    QString freeText;  // "%.1f GB"

    friend bool operator==(const RamCard&, const RamCard&) = default;
};

struct NeuralEngineCard {
    std::vector<bool> bars;           // two bars with exactly two units, else one
    QString powerText;                // "%.1f W" or "—"
    std::optional<QString> rateText;  // "13 inf/s" while a test's rate exists

    friend bool operator==(const NeuralEngineCard&, const NeuralEngineCard&) = default;
};

struct MetricCards {
    RamCard ram;
    LoadCard cpu;
    LoadCard gpu;
    NeuralEngineCard neuralEngine;
    bool hasPrivilegedTelemetry = false;  // false dims the privileged rows

    friend bool operator==(const MetricCards&, const MetricCards&) = default;
};

struct MetricCardsPresenter {
    static MetricCards present(const MetricSample& sample, double totalMemoryGB, const QList<bool>& neUnitStates,
                               std::optional<double> neInferencesPerSecond);

    // The fraction of a bar's track, clamped to 0..1; not finite reads as 0.
    static double trackFraction(double fraction);
    // Used memory over the machine's physical memory (0 without one).
    static double memoryUsedFraction(double memoryUsedGB, double totalMemoryGB);
    // Exact, case-sensitive: "Critical" red, "Urgent" orange, "Warning"
    // yellow, anything else green.
    static ColorRole pressureColour(const QString& pressureLevel);

    // A finite Neural Engine power decides alone (isNeuralEngineBusy);
    // without one, only with privileged telemetry and a unit that is on.
    static bool isNeuralEngineActive(std::optional<double> nePowerWatts, bool hasPrivilegedTelemetry,
                                     const QList<bool>& neUnitStates);
    // Two bars, each following its unit, for exactly two units; else one.
    static std::vector<bool> neuralEngineBars(bool active, const QList<bool>& neUnitStates);
    // "%lld inf/s" of the rate rounded half away from zero; nothing without
    // a finite rate.
    static std::optional<QString> rateText(std::optional<double> inferencesPerSecond);
};
