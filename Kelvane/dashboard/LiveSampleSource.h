#pragma once

// Where the live chart cards read their samples: the application model
// (TelemetrySampleSource over the session's live telemetry) or, in tests and
// screenshots, a fixture. `changed`
// is emitted when new samples arrive (once a second while monitoring runs)
// or the measured system excess changes; the cards then rebuild their series
// and queue one replot.

#include <QObject>

#include <optional>
#include <span>

#include "model/MetricSample.h"

class LiveSampleSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The live samples, oldest first.
    virtual std::span<const MetricSample> samples() const = 0;
    // How far the whole system's power was found to exceed CPU, GPU and
    // Neural Engine together.
    virtual std::optional<double> liveSystemDelta() const = 0;
    // The GPU's core and cluster counts from the machine's profile.
    virtual std::optional<int> gpuCoreCount() const = 0;
    virtual std::optional<int> gpuClusterCount() const = 0;

signals:
    void changed();
};
