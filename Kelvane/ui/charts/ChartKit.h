#pragma once

// The chart kit as a window's header sees it: the kit's plain values
// (charts::Point and charts::Segment, the theme and the axis style) and, by
// name alone, its chart classes and the QCustomPlot classes they hand out.
// A header that holds a chart, a line or bars by pointer or reference
// includes this one and stays free of QCustomPlot's header, by far the
// largest a window's source would parse; only the sources that draw (add
// content, set a pen or a brush, replot) include ui/charts/ChartPlot.h.
// A test holds the preprocessed size of this header to a budget.

#include "ui/charts/ChartData.h"
#include "ui/charts/ChartTheme.h"

class QCPAbstractPlottable;
class QCPAxis;
class QCPGraph;
class QCPItemStraightLine;
class QCPLayer;
class QCustomPlot;

namespace charts {

// Defined in ui/charts/ChartLine.h; the reports' plain ChartLine (global) is another type.
class ChartLine;  // NOLINT(bugprone-forward-declaration-namespace)
class ChartPlot;
class SegmentBars;
struct Band;
enum class LineShape;

}  // namespace charts
