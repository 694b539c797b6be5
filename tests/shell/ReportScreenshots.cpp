// Pictures of the report and history windows as the shell opens them, over
// twenty minutes of fixture samples stored in the rig's results folder, and
// the report's PDF page.

#include <QCoreApplication>
#include <QMessageBox>
#include <QSignalSpy>

#include <cstdio>
#include <optional>

#include "Appearance.h"
#include "LiveChartFixture.h"
#include "ReportTestData.h"
#include "Screenshots.h"
#include "ShellRig.h"
#include "reports/HistoryView.h"
#include "reports/ReportPDF.h"
#include "reports/ReportSidebar.h"
#include "reports/ReportView.h"

namespace {

// The score service as it answers for a test that is not published yet.
class UnpublishedScores final : public WebClient {
public:
    void send(const WebRequest&, Completion completion) override
    {
        completion(WebResponse{.statusCode = 200, .body = R"({"found":false})"});
    }
};

// A test of the given length under full load from the start, on battery,
// with a spell of throttling once the chip is hot.
ReportData fixtureReport(int seconds, const QDateTime& start, bool completed)
{
    ReportData report;
    report.samples = LiveChartFixture::samples(seconds, 0);
    for (MetricSample& sample : report.samples) {
        sample.batteryPercent = 96.0 - 0.021 * sample.elapsedSeconds;
        if (sample.elapsedSeconds >= 700 && sample.elapsedSeconds < 780) {
            sample.thermalState = QStringLiteral("Throttling");
        }
    }
    report.summary.durationSeconds = seconds;
    report.summary.displayDurationSeconds = seconds;
    report.summary.sampleCount = seconds;
    report.summary.peakCPUUsagePercent = 96;
    report.summary.peakGPUUsagePercent = 98;
    report.profile = ReportTestData::profile();
    report.startedAt = start;
    report.endedAt = start.addSecs(seconds);
    report.completed = completed;
    return report;
}

// Opens the history window afresh (it lists on showing) and waits for its list.
QWidget* freshHistoryWindow(WindowRouter& router)
{
    if (QWidget* open = router.window(WindowRouter::history)) {
        open->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QWidget* window = router.open(WindowRouter::history);
    auto* view = window->findChild<HistoryView*>();
    QSignalSpy loaded(view, &HistoryView::listLoaded);
    if (loaded.isEmpty() && !loaded.wait(10'000)) {
        std::fprintf(stderr, "screenshots: the history did not load\n");
    }
    return window;
}

QString fileStem(ReportChartType type)
{
    return ReportChartTypes::rawValue(type).toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
}

// The report window on each of its charts, in both themes.
void everyChart(QWidget* window, const QString& prefix)
{
    auto* view = window->findChild<ReportView*>();
    for (const bool dark : {false, true}) {
        view->setPrefersDark(dark);
        for (const ReportChartType type : ReportSidebar::availableCharts(view->data())) {
            view->selectChart(type);
            Screenshots::save(window,
                              prefix + fileStem(type) + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
        }
    }
}

}  // namespace

void Screenshots::reportWindows(ShellRig& rig)
{
    UnpublishedScores scores;
    ReportWindowServices& services = rig.app->context().reports;
    services.webClient = &scores;
    WindowRouter& router = rig.app->router();

    save(freshHistoryWindow(router), QStringLiteral("window-history-empty"));

    const QDateTime start(QDate(2026, 12, 16), QTime(15, 42));
    const ReportData report = fixtureReport(1200, start, true);
    const auto stored = services.historyStore->save(report);
    const auto interrupted = services.historyStore->save(fixtureReport(420, start.addSecs(-7200), false));
    services.historyStore->save(fixtureReport(300, start.addDays(-1), true));
    if (!stored || !interrupted) {
        std::fprintf(stderr, "screenshots: cannot store the reports\n");
        return;
    }
    save(freshHistoryWindow(router), QStringLiteral("window-history-rows"));

    QWidget* window = router.open(WindowRouter::report, WindowFactory::storedReportKey(stored->file));
    auto* view = window->findChild<ReportView*>();
    everyChart(window, QStringLiteral("report-"));
    // The window at its smallest, where the legends are most crowded.
    const QSize opened = window->size();
    window->resize(window->minimumSize());
    everyChart(window, QStringLiteral("report-smallest-"));
    window->resize(opened);
    // The chart-only layout, in both themes.
    view->selectChart(ReportChartType::temperatures);
    view->setFullScreen(true);
    for (const bool dark : {false, true}) {
        view->setPrefersDark(dark);
        save(window, QStringLiteral("report-chart-only") + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
    }
    view->setFullScreen(false);
    window->close();

    // Half an hour: a time label every other minute.
    ReportData halfHour = fixtureReport(1800, start.addDays(-2), true);
    // Many transitions: the state changes every 25 s from the fifth minute on.
    ReportData restless = fixtureReport(1200, start.addDays(-3), true);
    const QString states[] = {QStringLiteral("Stable"), QStringLiteral("Reduced"), QStringLiteral("Throttling"),
                              QStringLiteral("Reduced")};
    for (MetricSample& sample : restless.samples) {
        if (sample.elapsedSeconds >= 300) {
            sample.thermalState = states[int(sample.elapsedSeconds - 300) / 25 % 4];
        }
    }
    for (const auto& [name, data] : {std::pair{QStringLiteral("report-30min"), &halfHour},
                                     std::pair{QStringLiteral("report-many-transitions"), &restless}}) {
        const auto file = services.historyStore->save(*data);
        if (!file) {
            std::fprintf(stderr, "screenshots: cannot store %s\n", qPrintable(name));
            continue;
        }
        QWidget* shown = router.open(WindowRouter::report, WindowFactory::storedReportKey(file->file));
        auto* report = shown->findChild<ReportView*>();
        for (const bool dark : {false, true}) {
            report->setPrefersDark(dark);
            for (const ReportChartType type : {ReportChartType::frequency, ReportChartType::load}) {
                report->selectChart(type);
                save(shown, name + QLatin1Char('-') + fileStem(type) +
                                (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
            }
        }
        shown->close();
    }

    QWidget* partial = router.open(WindowRouter::report, WindowFactory::storedReportKey(interrupted->file));
    save(partial, QStringLiteral("report-interrupted"));
    // A PDF that cannot be written: the alert that says why, in both appearances.
    rig.modelRig.savePanel.answer = QStringLiteral("/proc/Kelvane_Frequency_20261216_154200.pdf");
    for (const bool dark : {false, true}) {
        std::optional<ApplicationPalette> appearance;
        if (dark) {
            appearance.emplace(darkPalette());
        }
        auto* failing = partial->findChild<ReportView*>();
        failing->exportPDF();
        if (QMessageBox* alert = failing->exportFailureAlert()) {
            save(alert,
                 QStringLiteral("report-export-failed") + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
            alert->close();
        }
    }
    rig.modelRig.savePanel.answer.reset();
    partial->close();

    const QString pdf = path(QStringLiteral("report-pdf.pdf"));
    if (!ReportPDF::write(pdf, ReportPDF::draw(ReportChartType::temperatures, report,
                                               rig.modelLookup(report.profile.model), false))) {
        std::printf("%s\n", qPrintable(pdf));
    } else {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(pdf));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    services.webClient = nullptr;
}
