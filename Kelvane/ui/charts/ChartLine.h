#pragma once

// The line plottable of the chart kit: a QCustomPlot graph that rasterizes
// its antialiased line on screen itself, with the same result as Qt.
//
// Why: Qt fills the outline of a wide antialiased stroke with its general
// rasterizer, which keeps the cells of each pixel row in a linked list and
// walks it for every new cell. A long, nearly flat line (a frequency that
// holds for a minute) puts hundreds of cells in a row, and a 2 px line across
// a 600 px chart costs about half a millisecond. ChartLine takes the very same
// outline from Qt's stroker (the pen's width, joins, caps and miter limit)
// and computes each pixel's covered area in one pass over an accumulation
// buffer, as Qt's rasterizer does for the non-zero rule (the signed area
// summed along the row, its absolute value capped at full coverage), then
// composes the line's colour with that coverage. The pixels come out as Qt
// draws them, to a step of rounding.
//
// The stacked bands of the Power chart are filled the same way: Qt fills an
// area of thousands of points in the same list-walking rasterizer.
//
// Dashed and dotted pens too: the stroker cuts the same dashes from the line
// as Qt's dasher does, and they are rasterized the same way, where Qt's own
// rasterizer of hundreds of tiny dashes along a long line takes seconds.
// Vector output (PDF) and lines too large for a small buffer keep
// QCustomPlot's own drawing.
//
// Whatever it draws on, a line draws only the points its columns of a
// quarter pixel need (LineReduction.h): a line of tens of thousands of
// samples costs no more than a few points a pixel.

#include <qcustomplot.h>

namespace charts {

class ChartLine final : public QCPGraph {
    Q_OBJECT

public:
    ChartLine(QCPAxis* keyAxis, QCPAxis* valueAxis);

protected:
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override;
    // A band between two lines of the kit (ChartPlot::addBand) is filled the
    // same way as a line is drawn.
    void drawFill(QCPPainter* painter, QVector<QPointF>* lines) const override;
    void getOptimizedLineData(QVector<QCPGraphData>* lineData, const QCPGraphDataContainer::const_iterator& begin,
                              const QCPGraphDataContainer::const_iterator& end) const override;

private:
    // Whether the painter draws antialiased pixels on screen.
    bool ownRaster(const QCPPainter* painter) const;
    // Fills the shape (in the painter's coordinates, non-zero rule) with the
    // colour, as Qt's antialiased fill would; false when it is too large for
    // the buffer and nothing was drawn.
    bool rasterize(QCPPainter* painter, const QPainterPath& shape, const QColor& colour) const;
};

}  // namespace charts
