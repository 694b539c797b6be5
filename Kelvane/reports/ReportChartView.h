#pragma once

// One report chart as the report window and the PDF show it: a header row
// (title, thermal transitions, unit), the chart, the legend row (series with
// their statistics, thermal shares, or the battery block) and the footer (the
// machine and the logo line). Everything it shows comes from the report
// builders; it keeps no state beyond its widgets.

#include <QWidget>

#include <optional>

#include "model/ReportData.h"
#include "reports/ReportChartModel.h"
#include "reports/ReportChartType.h"
#include "common/MacModelEntry.h"

class QPainter;

class ReportChartView final : public QWidget {
    Q_OBJECT

public:
    explicit ReportChartView(const ReportChartModel& model, QWidget* parent = nullptr);
    // Builds the model of the chart first (ReportChartModel::build).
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
    QWidget* makeHeader(const ReportChartModel& model);
    QWidget* makePlot(const ReportChartModel& model);
    QWidget* makeLegend(const ReportChartModel& model);
    QWidget* makeFooter(const ReportChartModel& model);

    ReportChartType type_;
    QWidget* plot_ = nullptr;
};
