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
// Dashed pens, vector output (PDF) and lines too large for a small buffer keep
// QCustomPlot's own drawing.

#include <qcustomplot.h>

namespace charts {

class ChartLine final : public QCPGraph {
    Q_OBJECT

public:
    ChartLine(QCPAxis* keyAxis, QCPAxis* valueAxis);

protected:
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override;
};

}  // namespace charts
