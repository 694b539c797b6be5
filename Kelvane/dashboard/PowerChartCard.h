#pragma once

// The power card of the live charts: one bar per sample of the last 60 (6 px
// wide): CPU, GPU and Neural Engine stacked from 0 in front of a gray bar of
// the whole system's power, and a legend of the latest figures whose fourth
// row reads "System:" or "Package:".

#include <optional>
#include <span>

#include "dashboard/LiveChartCard.h"
#include "dashboard/LiveChartSeries.h"

class PowerChartCard final : public LiveChartCard {
    Q_OBJECT

public:
    explicit PowerChartCard(const LiveSampleSource* source = nullptr, QWidget* parent = nullptr);

    void showSamples(std::span<const MetricSample> samples, std::optional<double> liveSystemDelta);

    const charts::SegmentBars& systemBars() const { return *system_; }
    const charts::SegmentBars& cpuBars() const { return *cpu_; }
    const charts::SegmentBars& gpuBars() const { return *gpu_; }
    const charts::SegmentBars& neuralEngineBars() const { return *ne_; }
    QString fourthLabel() const { return fourth_.label->text(); }
    QString fourthFigure() const { return fourth_.figure->text(); }

protected:
    void showSource(const LiveSampleSource& source) override;
    void applyTheme() override;

private:
    charts::SegmentBars* system_;
    charts::SegmentBars* cpu_;
    charts::SegmentBars* gpu_;
    charts::SegmentBars* ne_;
    LegendRow cpuRow_;
    LegendRow neRow_;
    LegendRow gpuRow_;
    LegendRow fourth_;
    std::optional<LiveChartSeries::PowerChart> shown_;
};
