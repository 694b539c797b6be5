#pragma once

// The chart kit: every chart of the application, live on the dashboard and
// in the report, is a ChartPlot. It holds the axis, tick, pen and theme
// rules once; the owner only adds its content and hands it values.
//
// Library KelvaneCharts (Qt Widgets, PrintSupport, QCustomPlot). Headers:
//   ui/charts/ChartKit.h     the kit for a window's header: the values below and the
//                            chart classes by name, without QCustomPlot's header
//   ui/charts/ChartData.h    charts::Point {x, y}, charts::Segment {x, low, high}
//   ui/charts/ChartTheme.h   ChartTheme (the palette resolved for light or dark), AxisStyle
//                            (live / report), chartPen() (dashes in pixels), withOpacity()
//   fonts: ui/Fonts.h; colours: ui/Palette.h and ui/Colors.h (the widgets kit, KelvaneUi)
//   ui/charts/SegmentBars.h  the bar plottable: segments of fixed pixel width
//   ui/charts/ChartLine.h    the line plottable (a QCPGraph drawn quickly on screen)
//   ui/charts/ChartPlot.h    this file
//
// What a new ChartPlot looks like:
//   - transparent background, no legend, no interaction, no animation;
//   - the key (x) axis draws nothing: no line, ticks, labels or grid;
//   - the value (y) axis stands on the trailing (right) side with about
//     AxisStyle::tickCount automatic marks at a round step (1, 2, 2.5 or 5
//     times a power of ten; at most tickCount intervals: 0-70 gives 0, 20, 40,
//     60; 0-15 gives 0, 5, 10, 15); each mark draws a dashed grid line
//     (0.5 px, 2 on 3 off, gray at AxisStyle::gridOpacity) and a label in gray,
//     medium weight, written without the user's locale ("2.5", never "2,5");
//   - both scales are fixed by the owner (setKeyRange, setValueRange); nothing
//     rescales itself from the data.
//
// Content, drawn in the order it is added (later content on top):
//   addBars(fill, pixelWidth)   -> SegmentBars*: bars or stacked/floating
//                                  segments, fixed pixel width; add the gray
//                                  system bar first so it stands behind.
//   addLine(pen, shape)         -> QCPGraph* (a ChartLine): a line through
//                                  points; straight, or a step that holds
//                                  each value.
//   addBand(fill)               -> Band: an area between a lower and an upper
//                                  edge (stacked areas of the report).
//   addHorizontalRule(y, pen)   a rule across the whole plot (the zero rule).
//   addVerticalRule(x, pen)     a rule from bottom to top (thermal transitions).
//
// Data: SegmentBars::setSegments, setPoints(line, points), setBand(band,
// segments). Non-finite values are dropped: they never reach the plot and
// never count for a range.
//
// The report's axes: showKeyTicks() puts marks with labels and grid lines at
// given x positions; a label that would come closer than half a line to its
// neighbour at the chart's current width is left out (every mark keeps its
// grid line; the first and the last label stay), and the chart keeps room on
// the right for the last label. setValueTicks() replaces the automatic value
// marks by fixed labelled ones (the thermal-state axis).
//
// Updating: after new data call refresh(), which queues one replot for the
// next turn of the event loop (several refreshes in one turn draw once).
// The chart has no timer of its own. refreshContent() does the same for a
// chart whose content alone changed: while the scales and the size are those
// of the last replot, it redraws only the content layer and keeps the grid
// and axis labels already drawn (a chart of new data each second redraws
// only its data); otherwise it replots the whole chart. Both are replots for
// the beforeReplot/afterReplot signals.
//
// Layers: the content (plottables and items, QCustomPlot's "main" layer)
// stands on its own buffered layer above all the others, which share one
// buffer: grid, axes and labels never cover the content, which is clipped to
// the axis rectangle anyway.
//
// Vector output (PDF): paintVector(painter, target) lays the chart out at the
// target's size and paints it into any QPainter as vector drawing commands
// (lines, rectangles and text, no raster image).
//
// Appearance: the theme is taken from the widget's palette when it is made
// and again whenever the palette changes; themeChanged() then tells the owner
// to recolour its content.
//
// Backdrop: a chart is transparent, so each repaint of it repaints what lies
// beneath (the card, the window) too. An owner that knows the plain colour
// beneath the chart hands it over with setBackdrop(); the chart then fills
// itself with that colour and is opaque, and Qt paints nothing beneath it.
// While a graphics effect of an ancestor is on (a dimmed card drawn
// offscreen) the chart stays transparent, as the colour beneath is then not
// the one on screen.

#include <qcustomplot.h>

#include <QGraphicsEffect>
#include <QList>
#include <QPainter>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "ui/charts/ChartData.h"
#include "ui/charts/ChartKit.h"
#include "ui/charts/ChartTheme.h"
#include "ui/charts/SegmentBars.h"

namespace charts {

class SpacedTextTicker;

enum class LineShape {
    straight,        // a straight join from each point to the next
    stepHoldsValue,  // each value holds until the next point, then a vertical jump
};

// An area between two edges: `upper` is filled down to `lower`.
struct Band {
    QCPGraph* lower = nullptr;
    QCPGraph* upper = nullptr;
};

class ChartPlot final : public QCustomPlot {
    Q_OBJECT

public:
    explicit ChartPlot(const AxisStyle& axisStyle = AxisStyle::live(), QWidget* parent = nullptr);

    const ChartTheme& theme() const { return theme_; }
    const AxisStyle& axisStyle() const { return axisStyle_; }

    // The value axis (trailing) and the key axis (bottom, drawn only after
    // showKeyTicks).
    QCPAxis* valueAxis() const { return yAxis2; }
    QCPAxis* keyAxis() const { return xAxis; }

    // --- Content --------------------------------------------------------------
    SegmentBars* addBars(const QColor& fill, double pixelWidth);
    QCPGraph* addLine(const QPen& pen, LineShape shape = LineShape::straight);
    Band addBand(const QColor& fill);
    QCPItemStraightLine* addHorizontalRule(double y, const QPen& pen);
    QCPItemStraightLine* addVerticalRule(double x, const QPen& pen);

    // --- Data ----------------------------------------------------------------
    static void setPoints(QCPGraph* line, std::span<const Point> points);
    static void setBand(const Band& band, std::span<const Segment> segments);

    // --- Scales and axes -----------------------------------------------------
    void setKeyRange(double lower, double upper);
    void setValueRange(double lower, double upper);
    // Marks along the key axis at `ticks`, each labelled by `label` (labelFont,
    // gray) with a grid line drawn with `gridPen`.
    void showKeyTicks(std::span<const double> ticks, const std::function<QString(double)>& label,
                      const QFont& labelFont, const QPen& gridPen);
    // Fixed value marks with their labels in place of the automatic ones.
    void setValueTicks(std::span<const std::pair<double, QString>> ticks);

    // --- Drawing -------------------------------------------------------------
    // Queues one replot for the next turn of the event loop.
    void refresh();
    // Queues a replot of the content only, or of everything when the scales
    // or the size changed since the last replot.
    void refreshContent();
    // Runs the content replot queued for the next turn now, if there is one.
    void runQueuedReplot();

    // The plain colour beneath the chart, asked again whenever the palette,
    // the parent or an ancestor's effect changes; none keeps it transparent.
    void setBackdrop(std::function<std::optional<QColor>()> backdrop);
    // Whether the chart currently paints its own backdrop (opaque).
    bool hasOwnBackdrop() const { return testAttribute(Qt::WA_OpaquePaintEvent); }
    // Paints the chart, laid out at the target's size, into `painter` as
    // vector drawing commands.
    void paintVector(QPainter& painter, const QRectF& target);

signals:
    void themeChanged();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void updateLayout() override;

private:
    // What the grid and labels were last drawn for.
    struct Scales {
        QCPRange key;
        QCPRange value;
        QSize size;
        bool operator==(const Scales&) const = default;
    };

    void applyAxisStyle();
    // Makes the chart opaque over the backdrop colour, or transparent.
    void applyBackdrop();
    void watchAncestorEffects();
    Scales scales() const;

    ChartTheme theme_;
    AxisStyle axisStyle_;
    QCPLayer* content_ = nullptr;
    QSharedPointer<SpacedTextTicker> keyTicker_;
    bool contentReplotQueued_ = false;
    std::optional<Scales> drawnScales_;
    std::function<std::optional<QColor>()> backdrop_;
    QList<QPointer<QGraphicsEffect>> watchedEffects_;
};

}  // namespace charts
