/*
 * Turns a run of metric samples into two plot lines and a cell for each core. A source's samples
 * arrive through showSource() and end in showSamples(), which derives one chart value, stops if it
 * brings nothing new, and otherwise updates lines, scale, cells and row visibility before a single
 * redraw. Line pens are set apart from the data, in applyTheme().
 */
#include "dashboard/CpuFrequencyCard.h"

#include <QHBoxLayout>
#include <QLabel>

#include "dashboard/LiveChartSeries.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/TextLabel.h"
#include "ui/charts/ChartPlot.h"

namespace {

constexpr double kLineWidth = 2;

void showCells(FrequencyCellFlow& flow, const std::vector<LiveChartSeries::CoreCell>& cores, const QColor& colour,
               const QColor& downBar, const QColor& downText)
{
    // Resizing first gives one cell per core, which keeps the index below in range. With four
    // cores and the third down, cells 0, 1 and 3 take the cluster colour and cell 2 the two down
    // colours.
    const auto& cells = flow.resize(cores.size());
    for (std::size_t index = 0; index < cores.size(); ++index) {
        const bool down = cores[index].down;
        cells[index]->setReading(cores[index].value, down ? downBar : colour, down ? downText : colour);
    }
}

}  // namespace

CpuFrequencyCard::CpuFrequencyCard(const LiveSampleSource* source, QWidget* parent)
    : LiveChartCard({QStringLiteral("icon_cpu"), metricInfo(Metric::cpuFrequency).shortLabelText(),
                     Palette::color(metricInfo(Metric::cpuFrequency).color).withOpacity(0.8),
                     metricInfo(Metric::cpuFrequency).unitText()},
                    Palette::color(metricInfo(Metric::cpuFrequency).color), parent)
{
    plot().setKeyRange(0, LiveChartSeries::kFrequencyKeyUpper);
    // Only a starting scale; showSamples() replaces the upper end with the chart's own.
    plot().setValueRange(0, 4.4);
    // The pens are blank here because applyTheme() supplies colour and width.
    performance_ = plot().addLine(QPen());
    efficiency_ = plot().addLine(QPen());
    addZeroRule();  // over the lines

    cores_ = new QWidget(this);
    auto* rows = new QVBoxLayout(cores_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    efficiencyRow_ = makeCoreRow(Metric::eCoreFrequency, efficiencyCells_);
    performanceRow_ = makeCoreRow(Metric::pCoreFrequency, performanceCells_);
    rows->addWidget(efficiencyRow_);
    rows->addWidget(performanceRow_);
    addContent(cores_);

    // These calls come last because they reach the lines, rows and cells made above. Showing an
    // empty run first gives a card without a source a settled state.
    watchTheme();
    showSamples({});
    follow(source);
}

// Creates the cells and hands them back through the reference, so the caller's member is set; the
// row owns them. It needs cores_ to exist already, as the row's parent.
QWidget* CpuFrequencyCard::makeCoreRow(Metric metric, FrequencyCellFlow*& cells)
{
    const MetricInfo& info = metricInfo(metric);
    auto* row = new QWidget(cores_);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel* title = ui::textLabel(info.shortLabelText().toUpper(), Fonts::system(9, Fonts::semibold, 0.5),
                                  Palette::color(info.color), row);
    // As wide as one cell, so the title takes up a cell's column.
    title->setFixedWidth(FrequencyCell::kWidth);
    title->setContentsMargins(0, 4, 0, 0);
    title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(title, 0, Qt::AlignTop);
    cells = new FrequencyCellFlow(row);
    layout->addWidget(cells, 1);
    return row;
}

void CpuFrequencyCard::showSamples(std::span<const MetricSample> samples)
{
    const LiveChartSeries::CpuFrequencyChart chart = LiveChartSeries::cpuFrequencyChart(samples);
    if (!changesShown(shown_, chart)) {
        return;
    }
    charts::ChartPlot::setPoints(performance_, chart.performance);
    charts::ChartPlot::setPoints(efficiency_, chart.efficiency);
    plot().setValueRange(0, chart.valueUpper);

    const charts::ChartTheme& theme = plot().theme();
    const QColor downBar = theme.grayAt(0.4);
    const QColor downText = ui::TextStyle::secondary().resolved(this);
    showCells(*efficiencyCells_, chart.efficiencyCores, theme.eCore, downBar, downText);
    showCells(*performanceCells_, chart.performanceCores, theme.pCore, downBar, downText);
    // Each row hides alone, and the container hides when both are empty, so no blank space is left
    // under the plot.
    efficiencyRow_->setVisible(!chart.efficiencyCores.empty());
    performanceRow_->setVisible(!chart.performanceCores.empty());
    cores_->setVisible(!chart.efficiencyCores.empty() || !chart.performanceCores.empty());
    plot().refreshContent();
}

void CpuFrequencyCard::showSource(const LiveSampleSource& source)
{
    showSamples(source.samples());
}

void CpuFrequencyCard::applyTheme()
{
    const charts::ChartTheme& theme = plot().theme();
    performance_->setPen(charts::chartPen(theme.pCore, kLineWidth));
    efficiency_->setPen(charts::chartPen(theme.eCore, kLineWidth));
}
