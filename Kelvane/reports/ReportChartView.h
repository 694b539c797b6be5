#pragma once

// One report chart as the report window and the PDF show it: a header row
// (title, thermal transitions, unit), the chart, the legend row (series with
// their statistics, thermal shares, or the battery block) and the footer (the
// machine and the logo line). Everything it shows comes from the report
// builders; it keeps no state beyond its widgets.

#include <QWidget>

#include <optional>

#include "model/ReportData.h"
#include "reports/ReportChartType.h"
#include "sampling/MacModelEntry.h"

class QPainter;

class ReportChartView final : public QWidget {
    Q_OBJECT

public:
    ReportChartView(ReportChartType type, const ReportData& data, const std::optional<MacModelEntry>& catalogueRow,
                    QWidget* parent = nullptr);

    ReportChartType type() const { return type_; }
    // The chart itself (the plot between header and legend).
    QWidget* plot() const { return plot_; }

    // Paints the whole view, laid out at its current size, into the painter
    // as vector drawing (text stays text), with the painter's origin at the
    // view's top-left corner.
    void paintVector(QPainter& painter);

private:
    QWidget* makeHeader(const ReportData& data);
    QWidget* makePlot(const ReportData& data);
    QWidget* makeLegend(const ReportData& data);
    QWidget* makeFooter(const ReportData& data, const std::optional<MacModelEntry>& catalogueRow);

    ReportChartType type_;
    QWidget* plot_ = nullptr;
};
