#pragma once

// The sensor report screen: it drives one sensor probe through its guided
// measurement, shows the whole dump text before anything is sent, and sends
// it through the session's sensor-dump upload (its diagnostics face; the
// test control face says whether a test keeps the probe from starting). A thin view over
// SensorReportPresenter and SensorReportSession.
//
// Shown in the "sensor-report" utility window (620 x 560, no Quit, onSent
// does nothing) and below the header of the unsupported-chip screen (Quit
// shown; onSent quits 3 s later). The view owns its probe; closing its
// window or the view going away cancels a measurement under way, while a
// minimised window keeps measuring.

#include <QWidget>

#include <functional>
#include <memory>

#include "diagnostics/SensorDump.h"
#include "diagnostics/SensorProbe.h"
#include "diagnostics/SensorReportPresenter.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class LiveTelemetry;
class SensorDiagnostics;
class TestControl;

class SensorReportView final : public QWidget {
    Q_OBJECT

public:
    // What the view needs besides the session: the probe's scheduler and load
    // factory, where the dump reads the registry, bundle and clock, the log
    // of the dump's line, and the application's one quit path (the "Quit"
    // button).
    struct Context {
        SensorProbe::Services probe;
        SensorDump::Sources dump;
        LogSink log;
        std::function<void()> quit;
    };

    SensorReportView(SensorDiagnostics& session, const LiveTelemetry& telemetry, const TestControl& tests,
                     bool showsQuit, std::function<void()> onSent, Context context, QWidget* parent = nullptr);
    ~SensorReportView() override;

    SensorProbe& probe() { return probe_; }
    SensorReportSession& session() { return *session_; }
    // Starts one upload of the report (the "Send Report" and "Retry" action).
    void send(const QString& text);

    // For tests and screenshots: the widgets the presenter's values land in.
    QPushButton* actionButton() const { return actionButton_; }
    QPushButton* quitButton() const { return quitButton_; }
    QLabel* statusLabel() const { return statusLabel_; }
    QLabel* phaseLabel() const { return phaseLabel_; }
    QLabel* cancelledLabel() const { return cancelledLabel_; }
    QProgressBar* progressBar() const { return progressBar_; }
    QPlainTextEdit* reportText() const { return reportText_; }
    // The page the content area shows: 0 introduction, 1 authorizing, 2 measuring, 3 report.
    int contentPage() const;

protected:
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The sections, each made with its widgets (in this order).
    QWidget* makeIntroductionPage();
    QWidget* makeAuthorizingPage();
    QWidget* makeMeasuringPage();
    QWidget* makePreviewPage();
    QWidget* makeButtonBar(bool showsQuit);
    void refresh();
    void onProbeStateChanged();
    void triggerAction();

    SensorDiagnostics& diagnostics_;
    const LiveTelemetry& telemetry_;
    const TestControl& tests_;
    Context context_;
    SensorProbe probe_;
    SensorReportSession* session_ = nullptr;

    QStackedWidget* content_ = nullptr;
    QLabel* cancelledLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* phaseLabel_ = nullptr;
    QPlainTextEdit* reportText_ = nullptr;
    QPushButton* quitButton_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPushButton* actionButton_ = nullptr;
    SensorReportControl shownControl_;
};
