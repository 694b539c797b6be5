/*
 * Builds the short texts and picks the score colours that several report views show, from plain
 * values and without shared state. Both public duration functions go through one helper and differ
 * in the decimals given to hours; the window title and the PDF name are put together from the
 * smaller texts and a local time.
 */
#include "reports/ReportTexts.h"

#include "common/NumberFormat.h"

namespace ReportTexts {
namespace {

// Hours with the given decimals from 3600 s, whole minutes from 60 s, else whole seconds.
QString durationText(double seconds, int hourDecimals)
{
    // The limits test the unrounded seconds, so 3599 s is still minutes and reads "60 min". From
    // the hour on, 7560 s reads "2.1 h" with one decimal and "2 h" with none.
    if (seconds >= 3600) {
        return NumberFormat::fixed(seconds / 3600, hourDecimals) + QStringLiteral(" h");
    }
    if (seconds >= 60) {
        return NumberFormat::fixed(seconds / 60, 0) + QStringLiteral(" min");
    }
    return NumberFormat::fixed(seconds, 0) + QStringLiteral(" s");
}

}  // namespace

QString chipWithoutApple(const QString& chip)
{
    QString text = chip;
    text.remove(QStringLiteral("Apple "), Qt::CaseSensitive);
    return text;
}

ColorRole scoreColor(double percent)
{
    if (percent >= 95) {
        return ColorRole::green;
    }
    if (percent >= 85) {
        return ColorRole::yellow;
    }
    if (percent >= 70) {
        return ColorRole::orange;
    }
    return ColorRole::red;
}

QString reportDurationText(double seconds)
{
    return durationText(seconds, 1);
}

QString historyDurationText(double seconds)
{
    return durationText(seconds, 0);
}

QString minuteText(const QDateTime& moment)
{
    return moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString reportWindowTitle(const ReportData& report)
{
    return QStringLiteral("Report — ") + chipWithoutApple(report.profile.chip) + QStringLiteral(" — ") +
           minuteText(report.startedAt);
}

QString pdfFileName(ReportChartType type, const QDateTime& now)
{
    QString title = ReportChartTypes::rawValue(type);
    title.replace(QLatin1Char(' '), QLatin1Char('_'));
    return QStringLiteral("Kelvane_") + title + QLatin1Char('_') +
           now.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".pdf");
}

}  // namespace ReportTexts
