/*
 * Draws the power figures as four sets of bars with a four-row legend. The constructor creates the
 * bars and rows, shows an empty chart and then follows the source. New data arrives through
 * showSource, which passes the samples and the system delta to showSamples;
 * LiveChartSeries::powerChart turns them into segments, texts and the upper limit of the scale.
 * Colours take a separate path, through applyTheme.
 */
#include "dashboard/PowerChartCard.h"

#include <QHBoxLayout>

#include "dashboard/LiveChartSeries.h"
#include "ui/Palette.h"
#include "ui/charts/ChartPlot.h"

PowerChartCard::PowerChartCard(const LiveSampleSource* source, QWidget* parent)
    : LiveChartCard({QStringLiteral("bolt.fill"), QStringLiteral("Power"), ui::TextStyle::secondary(),
                     metricInfo(Metric::cpuPower).unitText()},
                    std::nullopt, parent)
{
    plot().setKeyRange(0, LiveChartSeries::kPowerKeyUpper);
    // A starting scale; showSamples replaces the 15 with the chart's own upper limit.
    plot().setValueRange(0, 15);
    addZeroRule();
    // The system bar first, so it stands behind the coloured segments.
    system_ = plot().addBars(Qt::transparent, LiveChartSeries::kPowerBarWidth);
    cpu_ = plot().addBars(Qt::transparent, LiveChartSeries::kPowerBarWidth);
    gpu_ = plot().addBars(Qt::transparent, LiveChartSeries::kPowerBarWidth);
    ne_ = plot().addBars(Qt::transparent, LiveChartSeries::kPowerBarWidth);

    cpuRow_ = makeLegendRow(Metric::cpuPower);
    neRow_ = makeLegendRow(Metric::nePower);
    gpuRow_ = makeLegendRow(Metric::gpuPower);
    // Made as the package row, but showSamples rewrites its caption as well as its figure, since
    // the chart decides what the fourth row shows.
    fourth_ = makeLegendRow(Metric::packagePower);

    auto* leading = new QVBoxLayout;
    leading->setSpacing(4);
    leading->addWidget(cpuRow_.row, 0, Qt::AlignLeft);
    leading->addWidget(neRow_.row, 0, Qt::AlignLeft);
    auto* trailing = new QVBoxLayout;
    trailing->setSpacing(4);
    trailing->addWidget(gpuRow_.row, 0, Qt::AlignRight);
    trailing->addWidget(fourth_.row, 0, Qt::AlignRight);
    auto* legend = new QHBoxLayout;
    legend->addLayout(leading);
    legend->addStretch(1);
    legend->addLayout(trailing);
    addContent(legend);

    watchTheme();
    // Must come after the bars and legend rows are made, because showSamples writes through those
    // pointers.
    showSamples({}, std::nullopt);
    follow(source);
}

void PowerChartCard::showSamples(std::span<const MetricSample> samples, std::optional<double> liveSystemDelta)
{
    const LiveChartSeries::PowerChart chart = LiveChartSeries::powerChart(samples, liveSystemDelta);
    if (!changesShown(shown_, chart)) {
        return;
    }
    system_->setSegments(chart.system);
    cpu_->setSegments(chart.cpu);
    gpu_->setSegments(chart.gpu);
    ne_->setSegments(chart.neuralEngine);
    plot().setValueRange(0, chart.valueUpper);
    cpuRow_.figure->setText(chart.cpuText);
    gpuRow_.figure->setText(chart.gpuText);
    neRow_.figure->setText(chart.neText);
    fourth_.label->setText(chart.fourthLabel);
    fourth_.figure->setText(chart.fourthText);
    plot().refreshContent();
}

void PowerChartCard::showSource(const LiveSampleSource& source)
{
    showSamples(source.samples(), source.liveSystemDelta());
}

// Kept apart from showSamples, which returns early for an unchanged chart: a new theme has to
// recolour the bars even when the data stays the same.
void PowerChartCard::applyTheme()
{
    const charts::ChartTheme& theme = plot().theme();
    system_->setBrush(theme.grayAt(0.2));
    cpu_->setBrush(theme.cpu);
    gpu_->setBrush(theme.gpu);
    ne_->setBrush(theme.neuralEngine);
}
