#pragma once

// The test control row: three columns (raw-telemetry button and thermal
// status; presets, preparation indicator or clock; one action button), their
// widths, their texts and the Start button's thermal gate.

#include <QString>

#include <optional>

#include "model/ColorRole.h"
#include "model/DurationPreset.h"
#include "model/MetricSample.h"

struct ControlRowWidths {
    double left = 0;
    double middle = 0;
    double right = 0;

    friend bool operator==(const ControlRowWidths&, const ControlRowWidths&) = default;
};

enum class MiddleColumn { presets, preparing, clock };

enum class TestAction { stop, cancel, start, grant };

struct TestActionButton {
    enum class Look { redCapsule, secondaryCapsule, accent };

    TestAction action;
    QString symbol;  // the icon-table name of the symbol
    bool boldSymbol = false;
    QString title;
    Look look;
};

struct TestControlRowInput {
    const MetricSample* latest = nullptr;
    bool isRunning = false;
    bool isPreparing = false;
    QString preparingMessage;
    QString preparingNote;
    qint64 elapsedTestSeconds = 0;
    qint64 remainingTestSeconds = 0;
    DurationPreset selectedDurationPreset = DurationPreset::twentyMinutes;
    QString statusMessage;
};

// Everything the row shows at one moment.
struct TestControlRowState {
    QString thermalState;
    ColorRole thermalColour = ColorRole::green;
    MiddleColumn middle = MiddleColumn::presets;
    QString preparingMessage;  // under the preparation indicator
    QString preparingNote;     // under the message: why the preparation cannot go on; empty: none
    QString clockText;         // the remaining time, while running
    QString elapsedText;       // "elapsed 03:25 / 20 min", while running
    DurationPreset selectedDurationPreset = DurationPreset::twentyMinutes;
    std::optional<QString> statusLine;  // under the presets
    TestAction action = TestAction::grant;

    friend bool operator==(const TestControlRowState&, const TestControlRowState&) = default;
};

struct TestControlRowPresenter {
    static TestControlRowState present(const TestControlRowInput& input);

    static constexpr double columnGap = 10;

    // With W the width offered: w = (W - 30) / 4, never below 0; the middle
    // column is 2w + 10 wide, so the columns and gaps add up to W from 30 on.
    static ControlRowWidths widths(double offeredWidth);

    // The state text after the status line's "THERMAL_STATE:" prefix; empty
    // when the line has no such prefix.
    static QString thermalStateText(const QString& statusLine);
    // Exact, case-sensitive: "Critical" red, "Throttling" orange, "Reduced"
    // yellow, anything else green.
    static ColorRole thermalColour(const QString& thermalState);

    // Preparing first, then running, else the presets.
    static MiddleColumn middleColumn(bool isPreparing, bool isRunning);
    // "%02d:%02d" of minutes and seconds; a full hour reads "60:00".
    static QString clockText(qint64 seconds);
    // "elapsed 03:25 / 20 min"
    static QString elapsedText(qint64 elapsedSeconds, DurationPreset preset);
    // The status message that the middle column shows under the presets while
    // no test runs: a message that tells something (a failed start), not the
    // idle greeting nor a running test's text left over from the last test.
    static std::optional<QString> idleStatusLine(const QString& statusMessage);

    // Running: Stop; preparing: Cancel; privileged telemetry: Start; else Grant.
    static TestAction action(bool isRunning, bool isPreparing, bool hasPrivilegedTelemetry);
    static TestActionButton button(TestAction action);

    // The Start button's gate: nothing when the newest thermal state is
    // exactly "Stable" (the test may start); else the state that refuses it
    // ("Unknown" without a sample).
    static std::optional<QString> thermalGate(const MetricSample* latest);

    static QString thermalLabel();  // "Thermal:"
    // "Raw Telemetry (Ctrl+Shift+D)": the window's shortcut in this platform's key names.
    static QString rawTelemetryTooltip();
};
