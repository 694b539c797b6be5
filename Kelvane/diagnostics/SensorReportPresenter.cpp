/*
 * Turns the probe's state and the report session's state into plain values the screen can draw:
 * texts, the bottom bar's control and the progress column. The presenter functions keep nothing
 * between calls, so the same inputs give the same answer. SensorReportSession holds what changes:
 * setReport() stores the text, send() runs one upload at a time, and changed() tells listeners to
 * ask control() again with the new values.
 */
#include "diagnostics/SensorReportPresenter.h"

#include <QPointer>

#include "common/NumberFormat.h"

namespace SensorReportPresenter {

using Kind = SensorProbe::State::Kind;

QString introductionText()
{
    return QStringLiteral("Kelvane measures this Mac's sensors for about ") +
           NumberFormat::integer(SensorProbe::totalSeconds()) +
           QStringLiteral(
               " seconds: at rest, with the CPU under load, then with the GPU under load. The fans may spin up.");
}

QString privacyText()
{
    return QStringLiteral(
        "Power readings need the administrator password, unless the Kelvane sensor service is already enabled. You "
        "will see the whole report before sending it: model, chip, macOS version and sensor readings, nothing "
        "personal.");
}

QString cancelledText()
{
    return QStringLiteral("Measurement canceled.");
}
QString authorizingText()
{
    return QStringLiteral("Waiting for sensor authorization…");
}
QString previewTitle()
{
    return QStringLiteral("Data that will be sent:");
}
QString sentText()
{
    return QStringLiteral("Thank you! The report has been sent.");
}
QString failedText()
{
    return QStringLiteral("Sending failed. Try again later.");
}

SensorReportControl control(bool hasReport, const SensorProbe::State& probe, bool isSending,
                            std::optional<bool> sendResult, bool testBusy)
{
    using C = SensorReportControl;
    // While there is no report, the upload state is ignored and the probe decides between Cancel
    // and Start; a busy stress test disables Start but does not hide it.
    if (!hasReport) {
        if (probe.isUnderWay()) {
            return C{.kind = C::Kind::cancelButton, .buttonTitle = QStringLiteral("Cancel")};
        }
        return C{.kind = C::Kind::startButton,
                 .buttonTitle = QStringLiteral("Start Measurement"),
                 .buttonEnabled = !testBusy,
                 .helpText = testBusy ? QStringLiteral("Stop the stress test first.") : QString(),
                 .isDefaultAction = true};
    }
    // No outcome covers both a first send and one under way, as send() clears the old outcome. A
    // retry therefore shows the disabled "Sending…" button until the answer arrives.
    if (!sendResult) {
        return C{.kind = C::Kind::sendButton,
                 .buttonTitle = isSending ? QStringLiteral("Sending…") : QStringLiteral("Send Report"),
                 .buttonEnabled = !isSending,
                 .isDefaultAction = true};
    }
    if (*sendResult) {
        return C{.kind = C::Kind::sentText, .statusText = sentText()};
    }
    return C{.kind = C::Kind::retryButton,
             .buttonTitle = QStringLiteral("Retry"),
             .buttonEnabled = !isSending,
             .statusText = failedText(),
             .statusIsFailure = true,
             .isDefaultAction = true};
}

int elapsedSeconds(const SensorProbe::State& probe)
{
    if (probe.kind != Kind::measuring) {
        return 0;
    }
    // Adds whole phases up to the current one, then takes off what is left. For the CPU phase with
    // 12 seconds left: 5 + 20 = 25, minus 12 gives 13.
    int through = 0;
    for (SensorProbe::Phase phase : SensorProbe::allPhases) {
        through += SensorProbe::seconds(phase);
        if (phase == probe.phase) {
            break;
        }
    }
    return through - probe.remaining;
}

SensorReportProgress progress(const SensorProbe::State& probe)
{
    switch (probe.kind) {
    case Kind::authorizing: return {.kind = SensorReportProgress::Kind::authorizing};
    case Kind::measuring:
        return {.kind = SensorReportProgress::Kind::measuring,
                .elapsedSeconds = elapsedSeconds(probe),
                .phaseLine = SensorProbe::title(probe.phase) + QStringLiteral(" — ") +
                             NumberFormat::integer(probe.remaining) + QStringLiteral(" s")};
    case Kind::cancelled: return {.kind = SensorReportProgress::Kind::introduction, .showsCancelledNote = true};
    case Kind::ready:
    case Kind::done: break;
    }
    return {};
}

}  // namespace SensorReportPresenter

SensorReportSession::SensorReportSession(Upload upload, std::function<void()> onSent, QObject* parent)
    : QObject(parent)
    , upload_(std::move(upload))
    , onSent_(std::move(onSent))
{}

void SensorReportSession::setReport(const QString& text)
{
    if (report_) {
        return;
    }
    report_ = text;
    emit changed();
}

void SensorReportSession::send(const QString& text)
{
    if (isSending_) {
        return;
    }
    // The state is set before upload_ is called, so the result of a completion that runs straight
    // away is not overwritten. upload_ must hold a function, since it is called unchecked; onSent_
    // may be empty.
    isSending_ = true;
    sendResult_.reset();
    emit changed();
    // The answer may come after this object is deleted; the guarded pointer then reads as null and
    // the answer is dropped.
    QPointer<SensorReportSession> self(this);
    upload_(text, [self](bool sent) {
        if (!self) {
            return;  // the screen is gone
        }
        self->isSending_ = false;
        self->sendResult_ = sent;
        emit self->changed();
        if (sent && self->onSent_) {
            self->onSent_();
        }
    });
}
