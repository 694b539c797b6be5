#pragma once

// The temperature card of the live charts: bars of the last 20 samples'
// E-core, P-core, GPU and package temperatures (5 px wide, four per sample
// group, newest group right), a scale over the last 60 samples, and a legend
// of the latest readings. A neutral card, never dimmed.

#include <array>
#include <optional>
#include <span>

#include "dashboard/LiveChartCard.h"
#include "dashboard/LiveChartSeries.h"

class TemperatureChartCard final : public LiveChartCard {
    Q_OBJECT

public:
    explicit TemperatureChartCard(const LiveSampleSource* source = nullptr, QWidget* parent = nullptr);

    void showSamples(std::span<const MetricSample> samples);

    // The bars of each series (E-Cores, P-Cores, GPU, Package) as drawn.
    const charts::SegmentBars& bars(std::size_t series) const { return *bars_[series]; }
    QString legendFigure(std::size_t series) const { return legend_[series].figure->text(); }
    // A legend row's caption ("P-Cores:") and figure.
    QLabel* legendCaptionLabel(std::size_t series) const { return legend_[series].label; }
    QLabel* legendFigureLabel(std::size_t series) const { return legend_[series].figure; }

protected:
    void showSource(const LiveSampleSource& source) override;
    void applyTheme() override;

private:
    std::array<charts::SegmentBars*, 4> bars_{};
    std::array<LegendRow, 4> legend_;
    std::optional<LiveChartSeries::TemperatureChart> shown_;
};
