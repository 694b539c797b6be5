#pragma once

// The report of the last recorded test as the windows follow it.
//
// CurrentReport: the report itself and the flag that asks the main window to
// open it (set when a report was saved). The application model writes it
// and the windows read it: the flag's change signal is emitted only when it
// really changed, the report's for every report saved, each after the
// change.
//
// ReportCommands: the main window sets the flag back once it opened the
// report. The application model implements it.

#include <QObject>

#include <optional>

#include "model/ReportData.h"
#include "session/faces/Published.h"

class CurrentReport final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::optional<ReportData>& reportData() const { return reportData_; }
    bool showReport() const { return showReport_; }

    // A saved report: a new one each time.
    void setReportData(ReportData value)
    {
        reportData_ = std::move(value);
        emit reportDataChanged();
    }
    void setShowReport(bool value) { faces::publish(*this, showReport_, value, &CurrentReport::showReportChanged); }

signals:
    void reportDataChanged();
    void showReportChanged();

private:
    std::optional<ReportData> reportData_;
    bool showReport_ = false;
};

class ReportCommands {
public:
    virtual ~ReportCommands() = default;

    virtual void setShowReport(bool value) = 0;
};
