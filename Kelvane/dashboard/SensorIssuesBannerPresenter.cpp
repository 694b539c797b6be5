/*
 * Decides from the issues and two build texts whether the banner shows, and supplies its wording;
 * it keeps no state.
 */
#include "dashboard/SensorIssuesBannerPresenter.h"

bool SensorIssuesBannerPresenter::shows(const QStringList& sensorIssues, const QString& dismissedBuild,
                                        const QString& currentBuild)
{
    return !sensorIssues.isEmpty() && dismissedBuild != currentBuild;
}

QString SensorIssuesBannerPresenter::headline(const QStringList& sensorIssues)
{
    // Expects a non-empty list, which shows() already requires. One issue gives no comma: "This
    // Mac doesn't report: CPU power."
    return QStringLiteral("This Mac doesn't report: ") + sensorIssues.join(QStringLiteral(", ")) + QStringLiteral(".");
}

QString SensorIssuesBannerPresenter::detail()
{
    return QStringLiteral("A sensor report helps us add them in a next update.");
}

QString SensorIssuesBannerPresenter::notNowTitle()
{
    return QStringLiteral("Not Now");
}

QString SensorIssuesBannerPresenter::sendReportTitle()
{
    return QStringLiteral("Send Sensor Report…");
}
