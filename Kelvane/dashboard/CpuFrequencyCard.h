#pragma once

// The CPU frequency card of the live charts, tinted with the CPU colour: the
// performance- and efficiency-cluster means of the last 60 samples as two
// lines (straight joins, 2 px) over a 0-59 slot scale, and below them the latest sample's cores as
// cells, an "E-CORES" row above a "P-CORES" row. A down core shows "—" over
// a gray bar.

#include <optional>
#include <span>

#include "dashboard/FrequencyCell.h"
#include "dashboard/LiveChartCard.h"
#include "dashboard/LiveChartSeries.h"

class CpuFrequencyCard final : public LiveChartCard {
    Q_OBJECT

public:
    explicit CpuFrequencyCard(const LiveSampleSource* source = nullptr, QWidget* parent = nullptr);

    void showSamples(std::span<const MetricSample> samples);

    const QCPGraph& performanceLine() const { return *performance_; }
    const QCPGraph& efficiencyLine() const { return *efficiency_; }
    // The rows as shown: hidden while they have no core.
    const QWidget& efficiencyRow() const { return *efficiencyRow_; }
    const QWidget& performanceRow() const { return *performanceRow_; }
    const FrequencyCellFlow& efficiencyCells() const { return *efficiencyCells_; }
    const FrequencyCellFlow& performanceCells() const { return *performanceCells_; }

protected:
    void showSource(const LiveSampleSource& source) override;
    void applyTheme() override;

private:
    QWidget* makeCoreRow(Metric metric, FrequencyCellFlow*& cells);

    QCPGraph* performance_;
    QCPGraph* efficiency_;
    QWidget* cores_;
    QWidget* efficiencyRow_;
    QWidget* performanceRow_;
    FrequencyCellFlow* efficiencyCells_ = nullptr;
    FrequencyCellFlow* performanceCells_ = nullptr;
    std::optional<LiveChartSeries::CpuFrequencyChart> shown_;
};
