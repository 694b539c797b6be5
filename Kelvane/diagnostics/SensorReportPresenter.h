#pragma once

// What the sensor report screen shows, from the probe's state and the
// screen's own state (the report text, an upload under way, the last
// upload's outcome): the content column and the right-hand control of the
// bottom bar. Pure functions; SensorReportSession holds the screen's state
// and runs the uploads.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "diagnostics/SensorProbe.h"

// The right-hand control of the bottom bar, first matching row wins.
struct SensorReportControl {
    enum class Kind {
        startButton,   // no report; probe ready, done or cancelled
        cancelButton,  // no report; probe authorizing or measuring
        sendButton,    // report, no outcome yet
        sentText,      // report sent
        retryButton,   // report, the last upload failed: failure text and "Retry"
    };
    Kind kind = Kind::startButton;
    QString buttonTitle;  // empty: no button
    bool buttonEnabled = true;
    QString helpText;    // the button's tool tip
    QString statusText;  // the text left of (or in place of) the button
    bool statusIsFailure = false;
    // The button answers Return.
    bool isDefaultAction = false;

    friend bool operator==(const SensorReportControl&, const SensorReportControl&) = default;
};

// The introduction and progress column (shown while there is no report).
struct SensorReportProgress {
    enum class Kind { introduction, authorizing, measuring };
    Kind kind = Kind::introduction;
    bool showsCancelledNote = false;  // "Measurement canceled." in orange
    int elapsedSeconds = 0;           // measuring: the bar's value of totalSeconds
    QString phaseLine;                // measuring: "CPU load — 12 s"

    friend bool operator==(const SensorReportProgress&, const SensorReportProgress&) = default;
};

namespace SensorReportPresenter {

QString introductionText();
QString privacyText();
QString cancelledText();
QString authorizingText();
QString previewTitle();
QString sentText();
QString failedText();

SensorReportControl control(bool hasReport, const SensorProbe::State& probe, bool isSending,
                            std::optional<bool> sendResult, bool testBusy);
SensorReportProgress progress(const SensorProbe::State& probe);
// Seconds of the whole measurement behind the state: the phases up to and
// including the current one, minus the seconds left (0 unless measuring).
int elapsedSeconds(const SensorProbe::State& probe);

}  // namespace SensorReportPresenter

// The screen's state: the report once the probe is done, and the uploads.
// The upload is given the text and a completion that must run once on the
// GUI thread with whether the service answered 200.
class SensorReportSession final : public QObject {
    Q_OBJECT

public:
    using Upload = std::function<void(const QString& text, std::function<void(bool)> completion)>;

    SensorReportSession(Upload upload, std::function<void()> onSent, QObject* parent = nullptr);

    const std::optional<QString>& report() const { return report_; }
    bool isSending() const { return isSending_; }
    const std::optional<bool>& sendResult() const { return sendResult_; }

    // Set once; later calls keep the first report.
    void setReport(const QString& text);
    // Nothing while an upload is under way; otherwise "Sending…" at once and
    // one upload; on its answer the outcome, then onSent after a success.
    void send(const QString& text);

signals:
    void changed();

private:
    Upload upload_;
    std::function<void()> onSent_;
    std::optional<QString> report_;
    bool isSending_ = false;
    std::optional<bool> sendResult_;
};
