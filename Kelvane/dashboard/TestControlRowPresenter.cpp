/*
 * Turns the session's flags, messages and newest sample into the finished state that the control
 * row displays. present() settles the middle column first and fills only the texts that belong to
 * it, so a clock and a status line never appear in one state. The functions are static and keep
 * nothing between calls. Column widths, the button's appearance and the thermal gate are separate
 * lookups that present() does not call.
 */
#include "dashboard/TestControlRowPresenter.h"

#include <algorithm>

#include "dashboard/DashboardPresenter.h"

namespace {

// Pads but never cuts: 7 gives "07", while 125 stays "125".
QString twoDigits(qint64 value)
{
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

}  // namespace

TestControlRowState TestControlRowPresenter::present(const TestControlRowInput& input)
{
    const QString thermal = thermalStateText(DashboardPresenter::statusLine(input.latest));
    const MiddleColumn middle = middleColumn(input.isPreparing, input.isRunning);
    // Follows the chosen column, not input.isRunning: with both flags set, preparing wins and the
    // clock texts stay empty.
    const bool running = middle == MiddleColumn::clock;
    return TestControlRowState{
        .thermalState = thermal,
        .thermalColour = thermalColour(thermal),
        .middle = middle,
        .preparingMessage = middle == MiddleColumn::preparing ? input.preparingMessage : QString(),
        .preparingNote = middle == MiddleColumn::preparing ? input.preparingNote : QString(),
        .clockText = running ? clockText(input.remainingTestSeconds) : QString(),
        .elapsedText = running ? elapsedText(input.elapsedTestSeconds, input.selectedDurationPreset) : QString(),
        .selectedDurationPreset = input.selectedDurationPreset,
        .statusLine = middle == MiddleColumn::presets ? idleStatusLine(input.statusMessage) : std::nullopt,
        .action = action(input.isRunning, input.isPreparing, DashboardPresenter::hasPrivilegedTelemetry(input.latest)),
    };
}

ControlRowWidths TestControlRowPresenter::widths(double offeredWidth)
{
    // The 30 stands for three gaps: two between the columns and one that the middle column
    // absorbs. For 830 this gives 200, 410 and 200, plus two gaps of 10. Below 30 the side columns
    // are 0 and the middle keeps 10.
    const double column = std::max(0.0, (offeredWidth - 30.0) * 0.25);
    return ControlRowWidths{.left = column, .middle = 2 * column + columnGap, .right = column};
}

QString TestControlRowPresenter::thermalStateText(const QString& statusLine)
{
    const QLatin1String prefix(DashboardPresenter::thermalStatePrefix);
    if (!statusLine.startsWith(prefix)) {
        return QString();
    }
    // The rest is not trimmed; a space after the prefix would defeat the exact comparisons in
    // thermalColour().
    return statusLine.mid(prefix.size());
}

ColorRole TestControlRowPresenter::thermalColour(const QString& thermalState)
{
    if (thermalState == QLatin1String("Critical")) {
        return ColorRole::red;
    }
    if (thermalState == QLatin1String("Throttling")) {
        return ColorRole::orange;
    }
    if (thermalState == QLatin1String("Reduced")) {
        return ColorRole::yellow;
    }
    return ColorRole::green;
}

MiddleColumn TestControlRowPresenter::middleColumn(bool isPreparing, bool isRunning)
{
    if (isPreparing) {
        return MiddleColumn::preparing;
    }
    return isRunning ? MiddleColumn::clock : MiddleColumn::presets;
}

QString TestControlRowPresenter::clockText(qint64 seconds)
{
    // Without the clamp a negative time would print minus signs, as % keeps the sign. Minutes do
    // not roll over into hours: 3725 s reads "62:05".
    seconds = std::max<qint64>(seconds, 0);
    return twoDigits(seconds / 60) + QLatin1Char(':') + twoDigits(seconds % 60);
}

QString TestControlRowPresenter::elapsedText(qint64 elapsedSeconds, DurationPreset preset)
{
    return QStringLiteral("elapsed ") + clockText(elapsedSeconds) + QStringLiteral(" / ") + preset.label();
}

std::optional<QString> TestControlRowPresenter::idleStatusLine(const QString& statusMessage)
{
    // The greeting must match exactly, the running text only by its beginning. Rewording either
    // message where it is set would make it show up under the presets.
    if (statusMessage.isEmpty() || statusMessage == QLatin1String("Ready for a new stress session.") ||
        statusMessage.startsWith(QLatin1String("Stress test running"))) {
        return std::nullopt;
    }
    return statusMessage;
}

TestAction TestControlRowPresenter::action(bool isRunning, bool isPreparing, bool hasPrivilegedTelemetry)
{
    // Running is tested first here but preparing first in middleColumn(), so both flags together
    // give the preparation indicator beside a Stop button.
    if (isRunning) {
        return TestAction::stop;
    }
    if (isPreparing) {
        return TestAction::cancel;
    }
    return hasPrivilegedTelemetry ? TestAction::start : TestAction::grant;
}

TestActionButton TestControlRowPresenter::button(TestAction action)
{
    switch (action) {
    case TestAction::stop:
        return {action, QStringLiteral("stop.fill"), false, QStringLiteral("Stop Stress Test"),
                TestActionButton::Look::redCapsule};
    case TestAction::cancel:
        return {action, QStringLiteral("xmark"), true, QStringLiteral("Cancel"),
                TestActionButton::Look::secondaryCapsule};
    case TestAction::start:
        return {action, QStringLiteral("play.fill"), false, QStringLiteral("Start Stress Test"),
                TestActionButton::Look::accent};
    case TestAction::grant: break;
    }
    return {TestAction::grant, QStringLiteral("lock.open"), false, QStringLiteral("Grant Authorization"),
            TestActionButton::Look::accent};
}

std::optional<QString> TestControlRowPresenter::thermalGate(const MetricSample* latest)
{
    // An empty thermal state refuses too and comes back as an empty string, so callers must test
    // the optional and not its text.
    const QString state = latest != nullptr ? latest->thermalState : QStringLiteral("Unknown");
    if (state == QLatin1String("Stable")) {
        return std::nullopt;
    }
    return state;
}

QString TestControlRowPresenter::thermalLabel()
{
    return QStringLiteral("Thermal:");
}

QString TestControlRowPresenter::rawTelemetryTooltip()
{
    return QStringLiteral("Raw Telemetry (Ctrl+Shift+D)");
}
