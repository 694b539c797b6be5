#pragma once

// The common body of the four live chart cards: the card frame (neutral or
// tinted with an accent), a header of icon, title and unit, the chart (110 px
// high, the kit's live style) and room below for the card's own legend or
// cells. A card follows a LiveSampleSource: each `changed` rebuilds its
// series through the pure builders (LiveChartSeries) and queues one replot
// (of the data alone while the scale stays).
// showSamples-style methods of the cards take the values directly (tests,
// screenshots, benchmarks).

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <optional>

#include "dashboard/LiveSampleSource.h"
#include "model/MetricTable.h"
#include "ui/CardFrame.h"
#include "ui/Colors.h"
#include "ui/charts/ChartKit.h"

class LiveChartCard : public CardFrameWidget {
    Q_OBJECT

public:
    static constexpr int kChartHeight = 110;

    // The chart; a source that works on it includes ui/charts/ChartPlot.h.
    charts::ChartPlot& plot() const { return *plot_; }

protected:
    struct Header {
        QString icon;   // symbol or bundle-image name
        QString title;  // shown in upper case
        ui::DynamicColor iconColor;
        QString unit;  // the metric table's unit of the chart's figures
    };

    LiveChartCard(const Header& header, const std::optional<ui::DynamicColor>& accent, QWidget* parent);

    // Adds to the card's vertical stack (spacing 10, top-aligned) below the
    // header, the chart and what was added before.
    void addContent(QWidget* widget);
    void addContent(QLayout* layout);

    // A legend row: the label (11 px medium, secondary) then its figure
    // (11 px bold, in the row's colour), 4 px apart.
    struct LegendRow {
        QWidget* row = nullptr;
        QLabel* label = nullptr;
        QLabel* figure = nullptr;
    };
    LegendRow makeLegendRow(const QString& label, const ui::DynamicColor& colour);
    // The metric's row: its short label ("CPU:") in its colour.
    LegendRow makeLegendRow(Metric metric);

    // The zero rule across the plot (gray at 0.5, 1 px), drawn where it is
    // added among the content.
    void addZeroRule();

    // Rebuilds from the source at each of its changes (and once now); while
    // the card is out of sight, once it shows again.
    void follow(const LiveSampleSource* source);
    void showEvent(QShowEvent* event) override;
    virtual void showSource(const LiveSampleSource& source) = 0;
    // Colours the chart's content for the plot's current theme.
    virtual void applyTheme() = 0;

    // Whether the chart built from the newest samples differs from the one
    // shown; it is then kept as the one shown. A card shows a chart only when
    // it changed: an unchanged chart drawn again repaints nothing anyone sees
    // and costs the most while the card is dimmed (its effect draws the whole
    // card anew). A change of theme forgets what was shown.
    template <typename Chart> bool changesShown(std::optional<Chart>& shown, const Chart& chart)
    {
        if (shownForTheme_ == themeGeneration_ && shown == chart) {
            return false;
        }
        shownForTheme_ = themeGeneration_;
        shown = chart;
        return true;
    }
    // Connects theme changes; call at the end of the subclass's constructor.
    void watchTheme();

private:
    QVBoxLayout* stack() const;
    // The colour of the card's flat inside on screen (its fill over what lies
    // beneath the card), on which the chart paints itself opaque.
    std::optional<QColor> backdrop() const;
    void colourZeroRule();

    charts::ChartPlot* plot_;
    QCPItemStraightLine* zeroRule_ = nullptr;
    QPointer<const LiveSampleSource> source_;
    bool behind_ = false;  // the source changed while the card was out of sight
    int themeGeneration_ = 0;
    int shownForTheme_ = -1;
};
