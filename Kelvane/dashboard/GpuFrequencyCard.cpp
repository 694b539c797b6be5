/*
 * Draws the GPU frequency as a line with a row of cluster cells below it. Samples arrive through
 * showSource(), which passes them with the core and cluster counts to showSamples();
 * LiveChartSeries turns them into one chart value that feeds the line, the scale, the caption and
 * the cells. Colours come from the plot's theme, the line's through applyTheme().
 */
#include "dashboard/GpuFrequencyCard.h"

#include <QLabel>
#include <QVBoxLayout>

#include "dashboard/LiveChartSeries.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/TextLabel.h"
#include "ui/charts/ChartPlot.h"

GpuFrequencyCard::GpuFrequencyCard(const LiveSampleSource* source, QWidget* parent)
    : LiveChartCard({QStringLiteral("icon_gpu"), metricInfo(Metric::gpuFrequency).shortLabelText(),
                     Palette::color(metricInfo(Metric::gpuFrequency).color).withOpacity(0.8),
                     metricInfo(Metric::gpuFrequency).unitText()},
                    Palette::color(metricInfo(Metric::gpuFrequency).color), parent)
{
    plot().setKeyRange(0, LiveChartSeries::kFrequencyKeyUpper);
    plot().setValueRange(0, 2.2);
    // The pen is a placeholder until applyTheme() sets the real one.
    line_ = plot().addLine(QPen());
    addZeroRule();  // over the line

    clusters_ = new QWidget(this);
    auto* layout = new QVBoxLayout(clusters_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    caption_ = ui::textLabel(QString(), Fonts::system(9, Fonts::semibold, 0.5),
                             Palette::color(metricInfo(Metric::gpuFrequency).color), clusters_);
    cells_ = new FrequencyCellFlow(clusters_);
    layout->addWidget(caption_);
    layout->addWidget(cells_);
    addContent(clusters_);

    // Comes after line_ is made, because watchTheme() calls applyTheme() at once and that writes
    // to the line.
    watchTheme();
    // The empty chart gives the card a defined look when source is null, as follow() then does
    // nothing.
    showSamples({}, std::nullopt, std::nullopt);
    follow(source);
}

void GpuFrequencyCard::showSamples(std::span<const MetricSample> samples, std::optional<int> gpuCoreCount,
                                   std::optional<int> gpuClusterCount)
{
    const LiveChartSeries::GpuFrequencyChart chart =
        LiveChartSeries::gpuFrequencyChart(samples, gpuCoreCount, gpuClusterCount);
    // Nothing below runs when the new chart makes no difference to what is shown.
    if (!changesShown(shown_, chart)) {
        return;
    }
    charts::ChartPlot::setPoints(line_, chart.points);
    plot().setValueRange(0, chart.valueUpper);

    clusters_->setVisible(chart.showsClusters);
    if (chart.showsClusters) {
        caption_->setText(chart.caption);
        const QColor accent = plot().theme().gpu;
        const QColor text = chart.cellActive ? accent : ui::TextStyle::secondary().resolved(this);
        // There is one GPU frequency for the whole chart, so each cluster cell gets the same text:
        // two clusters show the same figure twice.
        for (FrequencyCell* cell : cells_->resize(std::size_t(chart.clusterCells))) {
            cell->setReading(chart.cellValue, accent, text);
        }
    }
    plot().refreshContent();
}

void GpuFrequencyCard::showSource(const LiveSampleSource& source)
{
    showSamples(source.samples(), source.gpuCoreCount(), source.gpuClusterCount());
}

void GpuFrequencyCard::applyTheme()
{
    line_->setPen(charts::chartPen(plot().theme().gpu, 2));
}
