#pragma once

// Texts and colours that the report window, its charts and the history window
// share. Numbers are written without the user's locale.

#include <QDateTime>
#include <QString>

#include "model/ColorRole.h"
#include "model/ReportData.h"
#include "reports/ReportChartType.h"

namespace ReportTexts {

// The chip with every "Apple " removed (case-sensitive).
QString chipWithoutApple(const QString& chip);

// A stability percentage's colour, from the unrounded value: green from 95,
// yellow from 85, orange from 70, red below (and for a value that is not a number).
ColorRole scoreColor(double percent);

// The report's duration: "%.1f h" from 3600 s, "%.0f min" from 60 s, else "%.0f s".
QString reportDurationText(double seconds);
// The history row's duration: "%.0f h" from 3600 s, "%.0f min" from 60 s, else "%.0f s".
QString historyDurationText(double seconds);

// A moment as "yyyy-MM-dd HH:mm" in the local time zone.
QString minuteText(const QDateTime& moment);

// "Report — " + chip without "Apple " + " — " + the start as "yyyy-MM-dd HH:mm".
QString reportWindowTitle(const ReportData& report);

// "Kelvane_" + the chart's title with blanks as "_" + "_" + now as
// "yyyyMMdd_HHmmss" (local time) + ".pdf".
QString pdfFileName(ReportChartType type, const QDateTime& now);

}  // namespace ReportTexts
