#pragma once

// The report's PDF: one page of 1320 × 540 points holding the chart view of
// the selected chart, 1280 × 500 inside a padding of 20, drawn in the report's
// theme as vector drawing (axis labels, legend and footer are text).

#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

#include "common/ChosenFile.h"
#include "model/ReportData.h"
#include "reports/ReportChartModel.h"
#include "reports/ReportChartType.h"
#include "common/MacModelEntry.h"

class QWidget;

namespace ReportPDF {

inline constexpr QSizeF pageSize{1320, 540};

// The page's content, laid out and ready to be written.
struct Page {
    std::shared_ptr<QWidget> content;  // the theme's background holding the chart view
};

// Builds the page now (GUI thread).
Page draw(const ReportChartModel& model, bool dark);
// The same with the chart's model made first.
Page draw(ReportChartType type, const ReportData& data, const std::optional<MacModelEntry>& catalogueRow, bool dark);

// Writes the page as a one-page PDF, atomically (ChosenFile: through a link,
// keeping an existing file's permissions). Nothing when it was written, else
// why not (a full disk among the reasons): then an earlier file at the path
// stays as it was and nothing else is left behind.
std::optional<base::Error> write(const QString& path, const Page& page);

}  // namespace ReportPDF
