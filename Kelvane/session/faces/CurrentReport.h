#pragma once

// The report of the last recorded test as the windows follow it: the report
// itself and the flag that asks the main window to open it (set when a
// report was saved; the main window sets it back once it opened the report).
// Each value has its change signal, emitted only when the value really
// changed, after it changed. The application model stands behind it (an
// adapter the shell makes); a window's test may give it a fake.

#include <QObject>

#include <optional>

#include "model/ReportData.h"

class CurrentReport : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const std::optional<ReportData>& reportData() const = 0;
    virtual bool showReport() const = 0;
    virtual void setShowReport(bool value) = 0;

signals:
    void reportDataChanged();
    void showReportChanged();
};
