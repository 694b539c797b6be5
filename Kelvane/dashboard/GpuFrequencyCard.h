#pragma once

// The GPU frequency card of the live charts, tinted with the GPU colour: the
// GPU frequency of the last 60 samples as a line (straight joins, 2 px, as
// the CPU card's) over a 0-59 slot scale, and
// below it the topology caption ("40 CORES IN 2 CLUSTERS") above one cell per
// GPU cluster, each showing the latest GPU frequency.

#include <optional>
#include <span>

#include "dashboard/FrequencyCell.h"
#include "dashboard/LiveChartCard.h"
#include "dashboard/LiveChartSeries.h"

class GpuFrequencyCard final : public LiveChartCard {
    Q_OBJECT

public:
    explicit GpuFrequencyCard(const LiveSampleSource* source = nullptr, QWidget* parent = nullptr);

    void showSamples(std::span<const MetricSample> samples, std::optional<int> gpuCoreCount,
                     std::optional<int> gpuClusterCount);

    const QCPGraph& line() const { return *line_; }
    const QWidget& clusters() const { return *clusters_; }
    QString caption() const { return caption_->text(); }
    const FrequencyCellFlow& clusterCells() const { return *cells_; }

protected:
    void showSource(const LiveSampleSource& source) override;
    void applyTheme() override;

private:
    QCPGraph* line_;
    QWidget* clusters_;
    QLabel* caption_;
    FrequencyCellFlow* cells_;
    std::optional<LiveChartSeries::GpuFrequencyChart> shown_;
};
