#pragma once

// The one view of a report: a header bar (PDF and CSV export, the publish
// button or the interrupted label, the theme control, the chart-only
// switch), a sidebar (the chart list, the stability gauge with the four
// component figures, three facts about the machine) and the selected chart.
// Built from a ReportData and its services alone; every figure and text comes
// from the report builders, the view only lays them out.
//
// The report never changes, so what is worked out from it is kept: the
// stability rows, and each chart's model once made. A long report (more than
// two hours of samples) has its chart models made off the GUI thread: the
// window shows its header and sidebar at once and the chart when its model
// is ready (chartShown()).

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/ChosenFile.h"
#include "common/LogSink.h"
#include "model/ReportData.h"
#include "reports/ReportChartModel.h"
#include "reports/ReportChartType.h"
#include "reports/ReportScore.h"
#include "reports/ReportSidebar.h"

class QBoxLayout;
class QMessageBox;
class QPushButton;
class QToolButton;

namespace platform {
class Clock;
class SavePanel;
}  // namespace platform

class ReportView final : public QWidget {
    Q_OBJECT

public:
    struct Services {
        ReportScore::Services score;
        platform::SavePanel* savePanel = nullptr;  // not owned; the CSV and PDF exports
        const platform::Clock* clock = nullptr;    // not owned; the exported file names
        ReportScore::ModelLookup modelLookup;      // MacModelEntry::lookup when empty
        // Whether the application looks dark now; the application palette when empty.
        std::function<bool()> systemPrefersDark;
        LogSink log = LogSink::discard();  // the exports that failed
    };

    // From this many samples on a chart's model is made on the application's
    // thread pool.
    static constexpr std::size_t backgroundChartSamples = 7200;

    ReportView(ReportData data, Services services, QWidget* parent = nullptr);
    ~ReportView() override;

    const ReportData& data() const { return *data_; }
    ReportChartType selectedChart() const { return selectedChart_; }
    bool isFullScreen() const { return isFullScreen_; }
    bool prefersDark() const { return prefersDark_; }
    ReportScore& score() { return *score_; }

    void selectChart(ReportChartType type);
    void setFullScreen(bool on);
    void setPrefersDark(bool dark);
    // The CSV export through the save panel.
    void exportCSV();
    // The selected chart as a one-page vector PDF through the save panel;
    // the page is drawn as the button is pressed, written only on OK.
    void exportPDF();
    // Both exports say nothing when the panel is cancelled or the file is
    // written; a file that could not be written opens an alert with the
    // reason (exportFailureAlert()) and a line in the log.
    QMessageBox* exportFailureAlert() const { return exportFailureAlert_; }

signals:
    // The selected chart is laid out (after a selection, a theme or layout
    // change, or once its model was made in the background).
    void chartShown();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void rebuildHeader();
    void rebuildSidebar();
    void rebuildChart();
    void updateStatusSlot();
    void showMaintenanceAlertIfNeeded();
    void reportExportFailure(const QString& document, const QString& path, const base::Error& failure);
    // The chart's model: made now for a short report, else asked for in the
    // background (nothing until it is there).
    std::shared_ptr<const ReportChartModel> chartModel(ReportChartType type);
    void chartModelMade(ReportChartType type, std::shared_ptr<const ReportChartModel> model);
    QToolButton* makeFullScreenButton(QWidget* parent);
    void placeFullScreenOverlay();

    std::shared_ptr<const ReportData> data_;
    Services services_;
    std::vector<StabilityRow> stabilityRows_;
    std::array<std::shared_ptr<const ReportChartModel>, ReportChartTypes::allCases.size()> chartModels_;
    std::array<bool, ReportChartTypes::allCases.size()> chartModelsAsked_{};
    QPointer<ReportScore> score_;
    std::optional<MacModelEntry> catalogueRow_;
    ReportChartType selectedChart_ = ReportChartType::frequency;
    bool isFullScreen_ = false;
    bool prefersDark_ = false;
    bool checkedScore_ = false;

    QWidget* header_ = nullptr;
    QWidget* headerDivider_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QWidget* sidebarDivider_ = nullptr;
    QWidget* chartArea_ = nullptr;
    QBoxLayout* chartLayout_ = nullptr;
    QWidget* statusSlot_ = nullptr;
    QPointer<QToolButton> fullScreenOverlay_;
    QPointer<QMessageBox> maintenanceAlert_;
    QPointer<QMessageBox> exportFailureAlert_;
};
