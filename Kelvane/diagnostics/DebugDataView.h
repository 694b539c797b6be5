#pragma once

// The raw-telemetry window: the profile and the newest sample (or the last
// one seen, once the model holds none) as green monospaced plain text on
// black, with "Auto-scroll" and "Copy" (the same text, as plain text). The
// text follows the live telemetry and the test's running flag while the
// window is shown.

#include <QWidget>

#include <optional>

#include "model/MetricSample.h"

class LiveTelemetry;
class SensorDiagnostics;
class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class TestControl;

class DebugDataView : public QWidget {
    Q_OBJECT

public:
    DebugDataView(const LiveTelemetry& telemetry, const TestControl& tests, const SensorDiagnostics& diagnostics,
                  QWidget* parent = nullptr);

    // The text as it stands now (built afresh).
    QString dumpText() const;
    // Puts the text on the clipboard as plain text.
    void copyDump();

    bool autoScroll() const;
    QPlainTextEdit* textView() const { return text_; }
    QCheckBox* autoScrollBox() const { return autoScroll_; }
    QPushButton* copyButton() const { return copy_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void samplesChanged();
    void refresh();

    const LiveTelemetry& telemetry_;
    const TestControl& tests_;
    const SensorDiagnostics& diagnostics_;
    std::optional<MetricSample> previousSample_;
    std::size_t lastSampleCount_ = 0;
    QCheckBox* autoScroll_;
    QPushButton* copy_;
    QPlainTextEdit* text_;
};
