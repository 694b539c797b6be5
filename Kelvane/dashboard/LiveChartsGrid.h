#pragma once

// The live charts of the dashboard, two rows 10 px apart: the CPU and GPU
// frequency cards above, the temperature and power cards below, each row's
// two cards sharing its width equally and taking the taller one's height.
// The power and both frequency cards are dimmed, with the authorization
// badge, while the dashboard has no privileged telemetry; the temperature
// card never is.

#include <QWidget>

#include "dashboard/LiveSampleSource.h"

class CpuFrequencyCard;
class GpuFrequencyCard;
class PowerChartCard;
class PrivilegedCardDim;
class TemperatureChartCard;

class LiveChartsGrid final : public QWidget {
    Q_OBJECT

public:
    explicit LiveChartsGrid(const LiveSampleSource* source, QWidget* parent = nullptr);

    // Whether the newest sample carries privileged readings (the dashboard's
    // one test of it); false dims the privileged cards.
    void setHasPrivilegedTelemetry(bool hasData);

    CpuFrequencyCard& cpuFrequencyCard() const { return *cpu_; }
    GpuFrequencyCard& gpuFrequencyCard() const { return *gpu_; }
    TemperatureChartCard& temperatureCard() const { return *temperature_; }
    PowerChartCard& powerCard() const { return *power_; }
    // The dimming around the power, CPU and GPU cards.
    const PrivilegedCardDim& powerDim() const { return *powerDim_; }
    const PrivilegedCardDim& cpuDim() const { return *cpuDim_; }
    const PrivilegedCardDim& gpuDim() const { return *gpuDim_; }

private:
    CpuFrequencyCard* cpu_;
    GpuFrequencyCard* gpu_;
    TemperatureChartCard* temperature_;
    PowerChartCard* power_;
    PrivilegedCardDim* cpuDim_;
    PrivilegedCardDim* gpuDim_;
    PrivilegedCardDim* powerDim_;
};
