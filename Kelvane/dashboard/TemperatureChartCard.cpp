/*
 * Draws four temperature series as bars with a legend row each. One index runs through the bars,
 * the legend, the chart's data and the theme colours, so their order has to agree. Samples reach
 * showSamples from the source through showSource, and an unchanged chart is dropped there;
 * applyTheme sets the colours on its own.
 */
#include "dashboard/TemperatureChartCard.h"

#include <QHBoxLayout>

#include "dashboard/LiveChartSeries.h"
#include "ui/Palette.h"
#include "ui/charts/ChartPlot.h"

TemperatureChartCard::TemperatureChartCard(const LiveSampleSource* source, QWidget* parent)
    : LiveChartCard({QStringLiteral("thermometer.medium"), QStringLiteral("Temperatures"), ui::TextStyle::secondary(),
                     metricInfo(Metric::packageTemperature).unitText()},
                    std::nullopt, parent)
{
    plot().setKeyRange(0, LiveChartSeries::kTemperatureKeyUpper);
    plot().setValueRange(0, 120);
    addZeroRule();
    for (std::size_t series = 0; series < bars_.size(); ++series) {
        bars_[series] = plot().addBars(Qt::transparent, LiveChartSeries::kTemperatureBarWidth);
    }

    auto* legend = new QHBoxLayout;
    legend->setContentsMargins(0, 0, 0, 0);
    std::array<QVBoxLayout*, 2> columns = {new QVBoxLayout, new QVBoxLayout};
    for (std::size_t series = 0; series < legend_.size(); ++series) {
        legend_[series] = makeLegendRow(LiveChartSeries::kTemperatureSeries[series].metric);
        // Integer division puts series 0 and 1 in the left column and 2 and 3 in the right one,
        // which matches the alignment test below.
        QVBoxLayout* column = columns[series / 2];
        column->setSpacing(4);
        column->addWidget(legend_[series].row, 0, series < 2 ? Qt::AlignLeft : Qt::AlignRight);
    }
    legend->addLayout(columns[0]);
    legend->addStretch(1);
    legend->addLayout(columns[1]);
    addContent(legend);

    watchTheme();
    // Fills the legend and scale for an empty chart before a source is followed; the bars and rows
    // must exist by now.
    showSamples({});
    follow(source);
}

void TemperatureChartCard::showSamples(std::span<const MetricSample> samples)
{
    const LiveChartSeries::TemperatureChart chart = LiveChartSeries::temperatureChart(samples);
    if (!changesShown(shown_, chart)) {
        return;
    }
    for (std::size_t series = 0; series < bars_.size(); ++series) {
        bars_[series]->setSegments(chart.bars[series]);
        legend_[series].figure->setText(chart.legend[series]);
    }
    plot().setValueRange(0, chart.valueUpper);
    plot().refreshContent();
}

void TemperatureChartCard::showSource(const LiveSampleSource& source)
{
    showSamples(source.samples());
}

void TemperatureChartCard::applyTheme()
{
    const charts::ChartTheme& theme = plot().theme();
    // In the order of kTemperatureSeries: E-cores, P-cores, GPU, package. Reordering one list
    // without the other would give bars the colour of another series.
    const std::array<QColor, 4> colours = {theme.eCore, theme.pCore, theme.gpu, theme.package};
    for (std::size_t series = 0; series < bars_.size(); ++series) {
        bars_[series]->setBrush(colours[series]);
    }
}
