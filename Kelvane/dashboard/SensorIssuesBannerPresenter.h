#pragma once

// The missing-sensors banner: whether it shows and what it says. The user
// dismisses it for one build ("Not Now" stores the running build), so a new
// build shows it again.

#include <QString>
#include <QStringList>

struct SensorIssuesBannerPresenter {
    // The user-defaults key that holds the dismissed build.
    static constexpr const char* dismissedBuildKey = "sensorIssuesDismissedBuild";

    // Shown when issues exist and the dismissed build differs from the
    // running one (exact text comparison).
    static bool shows(const QStringList& sensorIssues, const QString& dismissedBuild, const QString& currentBuild);
    // "This Mac doesn't report: CPU power, GPU temperature."
    static QString headline(const QStringList& sensorIssues);
    static QString detail();  // "A sensor report helps us add them in a next update."
    static QString notNowTitle();
    static QString sendReportTitle();  // "Send Sensor Report…"
    // Sending is refused while a test prepares or runs.
    static bool sendReportEnabled(bool isRunning, bool isPreparing) { return !isRunning && !isPreparing; }
};
