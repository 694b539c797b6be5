// The dashboard's presenters as tables: the main-area choice and the access
// panels' view states, the identity header and power indicator, the banner,
// the control row, the metric cards and the menu-bar panel.

#include <gtest/gtest.h>

#include <limits>

#include "CommaLocale.h"
#include "common/IdentityTexts.h"
#include "dashboard/AccessPanelState.h"
#include "dashboard/DashboardPresenter.h"
#include "dashboard/IdentityHeaderPresenter.h"
#include "menubar/MenuBarPanelPresenter.h"
#include "dashboard/MetricCardsPresenter.h"
#include "dashboard/SensorIssuesBannerPresenter.h"
#include "dashboard/TestControlRowPresenter.h"
#include "dashboard/ValueWatch.h"
#include "QStringPrinter.h"

using telemox::SensorAccessState;

namespace {

using Access = SensorAccessState::Case;
// Both are fed in as readings and are expected to act like a missing one: a NaN power gives a
// dash, an infinite rate gives no text.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// Expected wherever a figure is missing; built from its code point, so the source encoding plays
// no part.
const QString dash = QString(QChar(0x2014));

// Fills in the two texts alone and leaves the numbers as MetricSample starts them. A bare sample
// therefore has no privileged telemetry until a test sets CPU power or average CPU frequency.
MetricSample sample(const QString& thermal = QStringLiteral("Stable"))
{
    MetricSample s;
    s.thermalState = thermal;
    s.pressureLevel = QStringLiteral("Normal");
    return s;
}

// --- Main area ---------------------------------------------------------------

TEST(MainAreaTest, PrecedenceOfPanelsPlaceholderAndDashboard)
{
    struct Case {
        bool activating, autoConnecting;
        Access state;
        bool hasSample;
        MainArea area;
    };
    // The conditions overlap, so rows set several at once to fix their order. requiresApproval
    // wins over both flags and over a sample; next, either flag gives activating; only with both
    // flags off does the presence of a sample decide.
    const Case cases[] = {
        // Access panels come first, approval before waiting.
        {true, false, Access::requiresApproval, true, MainArea::approval},
        {false, false, Access::requiresApproval, false, MainArea::approval},
        {false, true, Access::requiresApproval, true, MainArea::approval},
        {true, false, Access::standby, true, MainArea::activating},
        {true, false, Access::unavailable, false, MainArea::activating},
        {false, true, Access::ready, true, MainArea::activating},
        {false, true, Access::standby, false, MainArea::activating},
        // No sample: the card when unavailable, else the placeholder.
        {false, false, Access::unavailable, false, MainArea::authorizationNeeded},
        {false, false, Access::standby, false, MainArea::starting},
        {false, false, Access::ready, false, MainArea::starting},
        // A sample and no panel: the dashboard, whatever the state.
        {false, false, Access::unavailable, true, MainArea::dashboard},
        {false, false, Access::standby, true, MainArea::dashboard},
        {false, false, Access::ready, true, MainArea::dashboard},
    };
    for (const Case& c : cases) {
        const MainAreaInput input{.isActivatingSensors = c.activating,
                                  .isAutoConnectingDaemon = c.autoConnecting,
                                  .accessState = c.state,
                                  .hasSample = c.hasSample};
        // All rows share this one assertion, so the streamed inputs are what identifies a failing
        // row.
        EXPECT_EQ(DashboardPresenter::mainArea(input), c.area)
            << c.activating << c.autoConnecting << int(c.state) << c.hasSample;
    }
    // Standby and ready lead to the same starting placeholder when there is no sample; the hint is
    // what tells them apart.
    EXPECT_FALSE(DashboardPresenter::showsFirstDataHint(Access::standby));
    EXPECT_TRUE(DashboardPresenter::showsFirstDataHint(Access::ready));
}

TEST(MainAreaTest, PrivilegedTelemetryAndStatusLine)
{
    // A null sample is valid input and means that no data has come yet.
    EXPECT_FALSE(DashboardPresenter::hasPrivilegedTelemetry(nullptr));
    MetricSample s = sample();
    s.gpuPowerWatts = 3;
    s.temperatures.pCoreAvg = 60;
    EXPECT_FALSE(DashboardPresenter::hasPrivilegedTelemetry(&s)) << "only CPU power or average CPU frequency count";
    s.averageCPUFrequencyGHz = 2.1;
    EXPECT_TRUE(DashboardPresenter::hasPrivilegedTelemetry(&s));
    // The frequency is made NaN before the power turns infinite, so neither of the two deciding
    // fields holds a finite number and the answer falls back to false.
    s.averageCPUFrequencyGHz = nan;
    s.cpuPowerWatts = inf;
    EXPECT_FALSE(DashboardPresenter::hasPrivilegedTelemetry(&s)) << "non-finite readings are absent";

    EXPECT_EQ(DashboardPresenter::statusLine(nullptr), "Waiting for first system data...");
    const MetricSample stable = sample();
    // The prefix is a contract with TestControlRowPresenter::thermalStateText, which strips it and
    // returns an empty string for a text without it. Changing it on one side alone would blank the
    // thermal state.
    EXPECT_EQ(DashboardPresenter::statusLine(&stable), "THERMAL_STATE:Stable");
    EXPECT_EQ(DashboardPresenter::thermalAlertMessage(QStringLiteral("Reduced")),
              "The test cannot start while the system thermal state is Reduced. Leave the Mac on with no active apps "
              "so it can return to Stable faster.");
}

TEST(AccessPanelStateTest, ViewStatesOverOneRequest)
{
    // One object goes through the whole sequence, so the order of calls matters. The grant press
    // raises the first flag and the settings press raises the second; the later events show which
    // of them each one clears.
    AccessPanelState state;
    state.grantAuthorizationPressed();
    EXPECT_EQ(state, (AccessPanelState{true, false}));
    state.sensorAccessStateChanged(Access::requiresApproval);
    state.openSystemSettingsPressed();
    EXPECT_EQ(state, (AccessPanelState{true, true}));
    state.sensorAccessStateChanged(Access::requiresApproval);
    EXPECT_EQ(state, (AccessPanelState{true, true})) << "approval changes nothing";
    state.sensorAccessStateChanged(Access::ready);
    EXPECT_EQ(state, (AccessPanelState{true, false})) << "ready clears only the listening line";
    state.privilegedTelemetryChanged(false);
    EXPECT_EQ(state, (AccessPanelState{true, false})) << "losing telemetry resets nothing";
    // Arriving telemetry is what ends the request here: the first flag outlived the ready state
    // and the loss of telemetry, and falls at this call.
    state.privilegedTelemetryChanged(true);
    EXPECT_EQ(state, (AccessPanelState{false, false}));

    // Starting with both flags raised shows exactly what an ending clears: unavailable drops both,
    // standby further down drops just the second.
    AccessPanelState failed{true, true};
    failed.sensorAccessStateChanged(Access::unavailable);
    EXPECT_EQ(failed, (AccessPanelState{false, false}));
    AccessPanelState standby{true, true};
    standby.sensorAccessStateChanged(Access::standby);
    EXPECT_EQ(standby, (AccessPanelState{true, false}));
}

TEST(AccessPanelStateTest, ApprovalMessageKeepsThreeLinesAsMarkdown)
{
    const QString message = AccessPanelTexts::approvalMessageMarkdown();
    const QStringList lines = message.split(QLatin1Char('\n'));
    // An assertion that stops the test, because the indexing below would run past the end of a
    // shorter list.
    ASSERT_EQ(lines.size(), 3);
    // Two trailing spaces are Markdown's hard line break; without them the lines would flow
    // together into one paragraph. The last line needs none, so the loop ends before it.
    for (qsizetype i = 0; i < 2; ++i) {
        EXPECT_TRUE(lines[i].endsWith(QLatin1String("  "))) << "hard line break: " << lines[i].toStdString();
    }
    EXPECT_EQ(lines[1], "Click **Allow** on the system notification, or open System Settings below.  ");
}

TEST(AccessPanelStateTest, TheFailureLineSaysWhyALineAStepExceptForTheUsersCancel)
{
    using State = telemox::SensorAccessState;
    // Each row pairs a state with the line expected for it. Line breaks between steps are kept and
    // markup stays literal, but the rest is tidied: in the helper row the CRLF and the blank line
    // become one break, the indent and the trailing spaces go, and the tab with the control
    // character after it becomes a single space. That row's literal is split after \x01 because a
    // hex escape takes in every hex digit that follows, and the "e" of "end" is one.
    const std::pair<State, QString> rows[] = {
        // Both routes failed: the daemon's reason, then the fallback's.
        {State::unavailable("Daemon not installed: /usr/local/lib/systemd/system/x.service is missing.\n"
                            "Sensor authorization failed: Cannot run program /x: No such file or directory"),
         QStringLiteral("Daemon not installed: /usr/local/lib/systemd/system/x.service is missing.\n"
                        "Sensor authorization failed: Cannot run program /x: No such file or directory")},
        {State::unavailable("Daemon approval failed: The polkit service cannot be reached: no administrator prompt "
                            "can be shown."),
         QStringLiteral("Daemon approval failed: The polkit service cannot be reached: no administrator prompt can be "
                        "shown.")},
        {State::unavailable("Sensor authorization failed: <b>helper</b>\r\n\n  second line\t\x01"
                            "end  "),
         QStringLiteral("Sensor authorization failed: <b>helper</b>\nsecond line end")},
        {State::unavailable("Privileged sensors stopped responding."),
         QStringLiteral("Privileged sensors stopped responding.")},
        {State::unavailable("Sensor authorization was canceled. Tap the button below to try again."), QString()},
        {State::unavailable(""), QString()},
        {State::standby(), QString()},
        {State::requiresApproval(), QString()},
        {State::ready(), QString()},
    };
    for (const auto& [state, line] : rows) {
        EXPECT_EQ(AccessPanelTexts::failureLine(state), line) << state.description();
    }
}

TEST(ValueWatchTest, ReportsChangesNeverTheFirstValue)
{
    // Built without a value, so the first call only sets the baseline and reports nothing; from
    // then on each call compares with the value of the call before.
    ValueWatch<bool> watch;
    EXPECT_FALSE(watch.changed(true)) << "first value";
    EXPECT_FALSE(watch.changed(true));
    EXPECT_TRUE(watch.changed(false));
    EXPECT_TRUE(watch.changed(true));

    // Built with a value, so the very first call already has something to compare with.
    ValueWatch<SensorAccessState> access(SensorAccessState::unavailable("a"));
    EXPECT_FALSE(access.changed(SensorAccessState::unavailable("a")));
    EXPECT_TRUE(access.changed(SensorAccessState::unavailable("b"))) << "another reason is another state";
}

// --- Identity header and power indicator ---------------------------------------

TEST(IdentityHeaderTest, FromProfileCatalogueAndDisk)
{
    // The odd values have a purpose: the host name holds markup to show that it passes through
    // unchanged, 23.6 GB must round to 24, and the absent GPU core count must turn into a dash.
    SystemProfile profile{.hostName = QStringLiteral("<b>host</b>"),
                          .model = QStringLiteral("Mac14,5"),
                          .chip = QStringLiteral("Apple M2 Pro"),
                          .cpuCoreCount = 12,
                          .totalMemoryGB = 23.6,
                          .gpuCoreCount = std::nullopt,
                          .neCoreCount = 16,
                          .operatingSystem = QStringLiteral("Version 15.1 (Build 24B83)")};
    const MacModelEntry entry{.name = QStringLiteral("MacBook Pro (14-inch, 2023)"),
                              .chip = QStringLiteral("M2 Pro"),
                              .image = QStringLiteral("images/macbook_pro_14.png")};

    // The last argument is the disk size in bytes, shown in units of 2^30: 994662584320 /
    // 1073741824 is about 926.35, hence "926 GB". Dividing by 10^9 would give 995.
    const IdentityHeader header = IdentityHeaderPresenter::present(profile, entry, 994'662'584'320);
    EXPECT_EQ(header.macName, "MacBook Pro (14-inch, 2023)");
    EXPECT_EQ(header.modelText, "(Mac14,5)");
    // Derived from the catalogue's image path: the folder and the extension fall away and "mac_"
    // goes in front.
    EXPECT_EQ(header.macImageName, QStringLiteral("mac_macbook_pro_14"));
    EXPECT_EQ(header.chipName, "M2 Pro");
    EXPECT_EQ(header.chipImageName, "chip_m2_pro");
    // The leading word "Version" is dropped and the build in brackets stays.
    EXPECT_EQ(header.systemVersion, "15.1 (Build 24B83)");
    // The order of the cells is part of the expectation; the disk comes last, which is why the
    // header without a disk size is checked at index 4.
    const std::array<SystemInfoCell, 5> cells{{{"icon_ram", "RAM", "24 GB"},
                                               {"icon_cpu", "CPU", "12-core"},
                                               {"icon_gpu", "GPU", dash},
                                               {"icon_ne", "NE", "16-core"},
                                               {"icon_ssd", "Disk", "926 GB"}}};
    EXPECT_EQ(header.cells, cells);

    // Without a catalogue entry: the host name as it is, no picture.
    const IdentityHeader bare = IdentityHeaderPresenter::present(profile, std::nullopt, std::nullopt);
    EXPECT_EQ(bare.macName, "<b>host</b>");
    EXPECT_FALSE(bare.macImageName);
    EXPECT_EQ(bare.cells[4].value, dash);
    // An entry with an empty image path must give no name at all, not a bare "mac_" that matches
    // no picture.
    EXPECT_FALSE(IdentityTexts::macImageName(MacModelEntry{.name = "x", .chip = "y", .image = QString()}));
    // The maker's name is left out and the rest is lower-cased with underscores for spaces.
    EXPECT_EQ(IdentityTexts::chipImageName(QStringLiteral("Apple M3 Max")), "chip_m3_max");
}

TEST(IdentityHeaderTest, PowerIndicator)
{
    // The charge level decides first. Without a finite one the indicator falls back to AC Power,
    // even when the charging flag is true, as the NaN row shows. With a level, a missing charging
    // flag counts as not charging, and the percentage is rounded: 87.4 gives 87%, 87.6 gives 88%.
    EXPECT_EQ(PowerIndicator::present(std::nullopt, std::nullopt), (PowerIndicator{"icon_plug", 14, "AC Power"}));
    EXPECT_EQ(PowerIndicator::present(100, std::nullopt), (PowerIndicator{"icon_battery", 16, "100%"}));
    EXPECT_EQ(PowerIndicator::present(87.4, true), (PowerIndicator{"icon_battery_charging", 16, "87%"}));
    EXPECT_EQ(PowerIndicator::present(87.6, false), (PowerIndicator{"icon_battery", 16, "88%"}));
    EXPECT_EQ(PowerIndicator::present(nan, true).text, "AC Power");
}

// --- Banner --------------------------------------------------------------------

TEST(SensorIssuesBannerTest, ShowsUntilDismissedForThisBuild)
{
    const QStringList issues{QStringLiteral("CPU power"), QStringLiteral("GPU temperature")};
    // The second argument is the build for which the banner was dismissed, the third is the
    // current one. Dismissal holds only while they are equal: 42 against 42 hides the banner, 41
    // against 42 shows it again.
    EXPECT_TRUE(SensorIssuesBannerPresenter::shows(issues, QString(), QStringLiteral("42")));
    EXPECT_FALSE(SensorIssuesBannerPresenter::shows(issues, QStringLiteral("42"), QStringLiteral("42")));
    EXPECT_TRUE(SensorIssuesBannerPresenter::shows(issues, QStringLiteral("41"), QStringLiteral("42")));
    EXPECT_FALSE(SensorIssuesBannerPresenter::shows(issues, QString(), QString())) << "no build number: never";
    // With no issues there is nothing to show, even though the two builds differ.
    EXPECT_FALSE(SensorIssuesBannerPresenter::shows({}, QStringLiteral("1"), QStringLiteral("2")));
    EXPECT_EQ(SensorIssuesBannerPresenter::headline(issues), "This Mac doesn't report: CPU power, GPU temperature.");
    EXPECT_EQ(SensorIssuesBannerPresenter::headline({QStringLiteral("package temperature")}),
              "This Mac doesn't report: package temperature.");
    // Either flag alone is enough to disable the button.
    EXPECT_FALSE(SensorIssuesBannerPresenter::sendReportEnabled(false, true));
    EXPECT_FALSE(SensorIssuesBannerPresenter::sendReportEnabled(true, false));
    EXPECT_TRUE(SensorIssuesBannerPresenter::sendReportEnabled(false, false));
}

// --- Test control row ------------------------------------------------------------

TEST(TestControlRowTest, ColumnWidths)
{
    // The widths follow a grid of four equal columns with three gaps of 10: (830 - 30) / 4 = 200
    // for each side, and the middle spans two columns and the gap between them, 2 * 200 + 10 =
    // 410. At 30 the columns reach zero and only that inner gap is left.
    EXPECT_EQ(TestControlRowPresenter::widths(830), (ControlRowWidths{200, 410, 200}));
    EXPECT_EQ(TestControlRowPresenter::widths(1044), (ControlRowWidths{253.5, 517, 253.5}));
    EXPECT_EQ(TestControlRowPresenter::widths(30), (ControlRowWidths{0, 10, 0}));
    EXPECT_EQ(TestControlRowPresenter::widths(12), (ControlRowWidths{0, 10, 0})) << "clamped below 30";
    const ControlRowWidths w = TestControlRowPresenter::widths(1234.5);
    // Columns and the two outer gaps must fill the row exactly: 301.125 + 612.25 + 301.125 + 20 =
    // 1234.5. This holds from 30 upwards; at 12 the clamped widths need more than the row has.
    EXPECT_DOUBLE_EQ(w.left + w.middle + w.right + 2 * TestControlRowPresenter::columnGap, 1234.5);
}

TEST(TestControlRowTest, ClockAndElapsedTexts)
{
    // Minutes are not carried into hours: 995 s is 16 * 60 + 35, and a full hour reads 60:00.
    EXPECT_EQ(TestControlRowPresenter::clockText(0), "00:00");
    EXPECT_EQ(TestControlRowPresenter::clockText(995), "16:35");
    EXPECT_EQ(TestControlRowPresenter::clockText(3600), "60:00");
    EXPECT_EQ(TestControlRowPresenter::elapsedText(205, DurationPreset::twentyMinutes), "elapsed 03:25 / 20 min");
    EXPECT_EQ(TestControlRowPresenter::elapsedText(3599, DurationPreset::oneHour), "elapsed 59:59 / 1 hour");
    // Mind the argument order: preparing comes first here, while action() takes running first.
    // Both are plain bools, so a swap would compile.
    EXPECT_EQ(TestControlRowPresenter::middleColumn(true, false), MiddleColumn::preparing);
    EXPECT_EQ(TestControlRowPresenter::middleColumn(false, true), MiddleColumn::clock);
    EXPECT_EQ(TestControlRowPresenter::middleColumn(false, false), MiddleColumn::presets);
}

TEST(TestControlRowTest, RightButtonPrecedence)
{
    struct Case {
        bool running, preparing, privileged;
        TestAction action;
    };
    // Running outranks preparing, and both outrank the privileged flag. That flag matters only
    // when the row is idle, where it chooses between starting a test and asking for authorization.
    const Case cases[] = {
        {true, false, false, TestAction::stop},  {true, true, true, TestAction::stop},
        {false, true, true, TestAction::cancel}, {false, true, false, TestAction::cancel},
        {false, false, true, TestAction::start}, {false, false, false, TestAction::grant},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TestControlRowPresenter::action(c.running, c.preparing, c.privileged), c.action)
            << c.running << c.preparing << c.privileged;
    }
    EXPECT_EQ(TestControlRowPresenter::button(TestAction::stop).title, "Stop Stress Test");
    EXPECT_EQ(TestControlRowPresenter::button(TestAction::cancel).look, TestActionButton::Look::secondaryCapsule);
    EXPECT_EQ(TestControlRowPresenter::button(TestAction::grant).title, "Grant Authorization");
}

TEST(TestControlRowTest, StatesOfTheRow)
{
    MetricSample s = sample(QStringLiteral("Throttling"));
    // CPU power is what makes the telemetry privileged; without it the idle row would offer grant
    // instead of start.
    s.cpuPowerWatts = 5;
    // The input holds the address of the sample, so the sample must outlive it. The same input is
    // reused below with only its flags changed, which means that every difference between the
    // three states comes from those flags.
    TestControlRowInput input{.latest = &s,
                              .preparingMessage = QStringLiteral("Waiting for full load…"),
                              .elapsedTestSeconds = 205,
                              .remainingTestSeconds = 995,
                              .selectedDurationPreset = DurationPreset::twentyMinutes,
                              .statusMessage = QStringLiteral("Cannot save report: Neural Engine failed to start.")};
    const TestControlRowState idle = TestControlRowPresenter::present(input);
    EXPECT_EQ(idle.thermalState, "Throttling");
    EXPECT_EQ(idle.thermalColour, ColorRole::orange);
    EXPECT_EQ(idle.middle, MiddleColumn::presets);
    EXPECT_EQ(idle.statusLine, input.statusMessage);
    EXPECT_EQ(idle.action, TestAction::start);
    // The remaining time is already set in the input, yet the text stays empty because the clock
    // column is not showing.
    EXPECT_EQ(idle.clockText, "");

    input.isPreparing = true;
    const TestControlRowState preparing = TestControlRowPresenter::present(input);
    EXPECT_EQ(preparing.middle, MiddleColumn::preparing);
    EXPECT_EQ(preparing.preparingMessage, "Waiting for full load…");
    EXPECT_EQ(preparing.statusLine, std::nullopt) << "the status line stands under the presets only";
    EXPECT_EQ(preparing.action, TestAction::cancel);

    // Lowered before isRunning goes up, so the last state is seen with running alone.
    input.isPreparing = false;
    input.isRunning = true;
    const TestControlRowState running = TestControlRowPresenter::present(input);
    EXPECT_EQ(running.middle, MiddleColumn::clock);
    // The clock counts down the remaining 995 s while the line below it counts up the elapsed 205
    // s; together they make the 1200 s of the preset.
    EXPECT_EQ(running.clockText, "16:35");
    EXPECT_EQ(running.elapsedText, "elapsed 03:25 / 20 min");
    EXPECT_EQ(running.action, TestAction::stop);
}

TEST(TestControlRowTest, ThePreparationsNoteShowsOnlyUnderThePreparation)
{
    MetricSample s = sample(QStringLiteral("Stable"));
    s.cpuPowerWatts = 5;
    const QString note = QStringLiteral("Full load cannot come.");
    struct Row {
        const char* what;
        bool preparing;
        bool running;
        QString shown;
    };
    // Every row passes the same note, so an empty result can come only from the row's state and
    // not from missing input. The idle row covers a note that outlives its wait.
    const Row rows[] = {
        {"preparing", true, false, note},
        {"running", false, true, QString()},
        {"idle, a note left from the last wait", false, false, QString()},
    };
    for (const Row& row : rows) {
        const TestControlRowState state =
            TestControlRowPresenter::present({.latest = &s,
                                              .isRunning = row.running,
                                              .isPreparing = row.preparing,
                                              .preparingMessage = QStringLiteral("Waiting for full load…"),
                                              .preparingNote = note});
        EXPECT_EQ(state.preparingNote, row.shown) << row.what;
    }
}

TEST(TestControlRowTest, ThermalGateIsExact)
{
    const MetricSample stable = sample(QStringLiteral("Stable"));
    // No value means that the test may start; otherwise the gate returns the state that refuses
    // it.
    EXPECT_EQ(TestControlRowPresenter::thermalGate(&stable), std::nullopt);
    // The comparison is exact, so another case or a trailing space refuses too. An empty state
    // gives a present but empty string, which differs from no value: a caller must ask whether
    // there is a value, not whether the text is empty.
    for (const char* refused : {"stable", "Stable ", "Reduced", "Throttling", ""}) {
        const MetricSample s = sample(QString::fromLatin1(refused));
        EXPECT_EQ(TestControlRowPresenter::thermalGate(&s), QString::fromLatin1(refused)) << refused;
    }
    // Without a sample the gate stays closed, and "Unknown" stands in for the state.
    EXPECT_EQ(TestControlRowPresenter::thermalGate(nullptr), QStringLiteral("Unknown"));

    EXPECT_EQ(TestControlRowPresenter::thermalStateText(QStringLiteral("THERMAL_STATE:Reduced")), "Reduced");
    EXPECT_EQ(TestControlRowPresenter::thermalStateText(QStringLiteral("Waiting for first system data...")), "");
    EXPECT_EQ(TestControlRowPresenter::thermalColour(QStringLiteral("Critical")), ColorRole::red);
    EXPECT_EQ(TestControlRowPresenter::thermalColour(QStringLiteral("Throttling")), ColorRole::orange);
    EXPECT_EQ(TestControlRowPresenter::thermalColour(QStringLiteral("Reduced")), ColorRole::yellow);
    // Colours are matched by exact case as well, and a text that matches none of the warning
    // states falls through to green.
    EXPECT_EQ(TestControlRowPresenter::thermalColour(QStringLiteral("critical")), ColorRole::green);
    EXPECT_EQ(TestControlRowPresenter::thermalColour(QStringLiteral("Stable")), ColorRole::green);
}

TEST(TestControlRowTest, IdleStatusLineShowsOnlyMessagesThatTellSomething)
{
    // A failure message passes through unchanged; the two routine texts below are held back.
    EXPECT_EQ(
        TestControlRowPresenter::idleStatusLine(QStringLiteral("Cannot save report: Neural Engine failed to start.")),
        QStringLiteral("Cannot save report: Neural Engine failed to start."));
    EXPECT_EQ(TestControlRowPresenter::idleStatusLine(QStringLiteral("Ready for a new stress session.")), std::nullopt);
    EXPECT_EQ(TestControlRowPresenter::idleStatusLine(
                  QStringLiteral("Stress test running with privileged sensor telemetry.")),
              std::nullopt)
        << "a finished test's text is stale";
    EXPECT_EQ(TestControlRowPresenter::rawTelemetryTooltip(), "Raw Telemetry (Ctrl+Shift+D)");
}

// --- Metric cards ------------------------------------------------------------------

TEST(MetricCardsTest, FormatsUnderACommaLocale)
{
    // Must stay alive until the cards are built, since the formatting happens in present().
    CommaLocale locale;
    MetricSample s = sample();
    s.cpuUsagePercent = 50;
    s.gpuUsagePercent = 250;  // beyond the track
    s.cpuPowerWatts = 12.345;
    s.averageGPUFrequencyGHz = 1.4;
    s.averageCPUFrequencyGHz = 3.2;
    s.gpuPowerWatts = nan;
    s.memoryUsedGB = 12;
    // Used and free do not add up to the total of 16 on purpose of the check: the free figure
    // comes from this field, shown as 8.0, and not from 16 - 12 = 4.
    s.memoryFreeGB = 7.96;
    s.nePowerWatts = 4.26;
    s.pressureLevel = QStringLiteral("Warning");

    // The arguments after the sample are total memory, Neural Engine unit states and inference
    // rate. Used memory gives 12 / 16 = 0.75. The unit list is empty, so the engine gets one bar,
    // lit because 4.26 W is above the idle limit.
    const MetricCards cards = MetricCardsPresenter::present(s, 16, {}, 12.5);
    EXPECT_EQ(cards.cpu, (LoadCard{0.5, {{"Power:", "12.3 W"}, {"Freq (average):", "3.20 GHz"}}}));
    EXPECT_EQ(cards.gpu, (LoadCard{1.0, {{"Power:", dash}, {"Freq (average):", "1.40 GHz"}}}));
    EXPECT_EQ(cards.ram, (RamCard{0.75, "Warning", ColorRole::yellow, "8.0 GB"}));
    EXPECT_EQ(cards.neuralEngine, (NeuralEngineCard{{true}, "4.3 W", QStringLiteral("13 inf/s")}));
    EXPECT_TRUE(cards.hasPrivilegedTelemetry);
}

TEST(MetricCardsTest, LoadBarsAreClampedAndNonFiniteIsEmpty)
{
    EXPECT_EQ(MetricCardsPresenter::trackFraction(-0.2), 0);
    EXPECT_EQ(MetricCardsPresenter::trackFraction(1.7), 1);
    EXPECT_EQ(MetricCardsPresenter::trackFraction(nan), 0);
    // Infinity must be caught before clamping, or it would come out as a full bar.
    EXPECT_EQ(MetricCardsPresenter::trackFraction(inf), 0);
    // A total of zero gives an empty bar instead of a division by zero.
    EXPECT_EQ(MetricCardsPresenter::memoryUsedFraction(8, 0), 0);
    EXPECT_EQ(MetricCardsPresenter::memoryUsedFraction(8, 16), 0.5);
}

TEST(MetricCardsTest, NeuralEngineActivity)
{
    struct Case {
        std::optional<double> power;
        bool privileged;
        QList<bool> units;
        std::vector<bool> bars;
    };
    // A finite power decides activity by itself, with or without privileged telemetry. When it is
    // missing or NaN, a unit must be on and the telemetry privileged. The number of bars follows
    // the unit list: two units give a bar each, while none, one or three give a single bar that
    // shows the overall activity.
    const Case cases[] = {
        {0.01, true, {true, true}, {false, false}},   // exactly 0.01 W is idle
        {0.011, true, {true, false}, {true, false}},  // active: each bar follows its unit
        {2.0, true, {false, false}, {false, false}},  // a unit must be on as well
        {std::nullopt, true, {false, true}, {false, true}},
        {std::nullopt, false, {true}, {false}},  // no privileged telemetry: idle
        {std::nullopt, true, {}, {false}},
        {std::nullopt, true, {true}, {true}},  // one unit: one bar
        {std::nullopt, true, {false, true, false}, {true}},
        {nan, true, {true, true}, {true, true}},  // non-finite power is absent: the units decide
        {0.5, false, {}, {true}},                 // a power decides alone
    };
    for (const Case& c : cases) {
        // The result feeds straight into neuralEngineBars, so each row checks the two steps
        // together.
        const bool active = MetricCardsPresenter::isNeuralEngineActive(c.power, c.privileged, c.units);
        // A missing power is printed as -1 in the failure text.
        EXPECT_EQ(MetricCardsPresenter::neuralEngineBars(active, c.units), c.bars)
            << c.power.value_or(-1) << c.privileged << c.units.size();
    }
}

TEST(MetricCardsTest, RateRoundsHalfAwayFromZeroAndPressureColours)
{
    // 2.5 and 12.5 are the telling rows: rounding half to even would give 2 and 12. The last row
    // shows that thousands are not grouped, and 0.4 shows that a rate rounded to zero still gives
    // a text.
    const std::pair<double, const char*> rates[] = {
        {0.4, "0 inf/s"}, {2.5, "3 inf/s"}, {12.5, "13 inf/s"}, {999.5, "1000 inf/s"}, {1234567.0, "1234567 inf/s"}};
    for (const auto& [rate, text] : rates) {
        EXPECT_EQ(MetricCardsPresenter::rateText(rate), QString::fromLatin1(text)) << rate;
    }
    EXPECT_EQ(MetricCardsPresenter::rateText(std::nullopt), std::nullopt);
    EXPECT_EQ(MetricCardsPresenter::rateText(nan), std::nullopt);
    EXPECT_EQ(MetricCardsPresenter::rateText(inf), std::nullopt);

    EXPECT_EQ(MetricCardsPresenter::pressureColour(QStringLiteral("Critical")), ColorRole::red);
    EXPECT_EQ(MetricCardsPresenter::pressureColour(QStringLiteral("Urgent")), ColorRole::orange);
    EXPECT_EQ(MetricCardsPresenter::pressureColour(QStringLiteral("Warning")), ColorRole::yellow);
    EXPECT_EQ(MetricCardsPresenter::pressureColour(QStringLiteral("Normal")), ColorRole::green);
    // Matching is by exact case, and anything unmatched gets the normal colour.
    EXPECT_EQ(MetricCardsPresenter::pressureColour(QStringLiteral("critical")), ColorRole::green);
}

// --- Menu-bar panel ----------------------------------------------------------------

TEST(MenuBarPanelTest, FiguresAndButton)
{
    CommaLocale locale;
    MetricSample s = sample(QStringLiteral("Throttling"));
    s.cpuUsagePercent = 37.46;
    s.cpuPowerWatts = 4.26;
    s.averageCPUFrequencyGHz = 3.2;
    // Zero is a reading and must print as 0.0%, unlike the GPU power and frequency, which are left
    // unset and become dashes.
    s.gpuUsagePercent = 0;
    // One unit on out of two is enough for a Neural Engine load of 100%, given that the CPU power
    // above makes the telemetry privileged.
    MenuBarPanelInput input{.latest = &s, .versionCheckDone = true, .neUnitStates = {false, true}};

    const MenuBarPanel panel = MenuBarPanelPresenter::present(input);
    EXPECT_EQ(panel.stateText, "Idle");
    const std::vector<std::vector<MetricRowText>> groups{
        {{"CPU Load:", "37.5%"}, {"CPU Power:", "4.3 W"}, {"CPU Freq:", "3.20 GHz"}},
        {{"GPU Load:", "0.0%"}, {"GPU Power:", dash}, {"GPU Freq:", dash}},
        {{"NE Load:", "100%"}, {"NE Power:", dash}},
        {{"Thermal:", "Throttling"}},
    };
    EXPECT_EQ(panel.groups, groups);
    EXPECT_EQ(panel.buttonTitle, QStringLiteral("Start"));

    input.isPreparing = true;
    EXPECT_EQ(MenuBarPanelPresenter::present(input).buttonTitle, QStringLiteral("Cancel"));
    EXPECT_EQ(MenuBarPanelPresenter::present(input).stateText, "Idle") << "the state text follows isRunning alone";
    input.isPreparing = false;
    input.isRunning = true;
    EXPECT_EQ(MenuBarPanelPresenter::present(input).buttonTitle, QStringLiteral("Stop"));
    EXPECT_EQ(MenuBarPanelPresenter::present(input).stateText, "Running");
    // One action serves both busy states: while preparing, the button reads Cancel but still maps
    // to stop.
    EXPECT_EQ(MenuBarPanelPresenter::action(true, false), MenuBarAction::stop);
    EXPECT_EQ(MenuBarPanelPresenter::action(false, true), MenuBarAction::stop);
    EXPECT_EQ(MenuBarPanelPresenter::action(false, false), MenuBarAction::start);

    // isRunning is still true here, so a required update removes even the Stop button.
    input.updateRequired = true;
    EXPECT_EQ(MenuBarPanelPresenter::present(input).buttonTitle, std::nullopt);
    input.updateRequired = false;
    // An unfinished version check hides the button in the same way, with no update required.
    input.versionCheckDone = false;
    EXPECT_EQ(MenuBarPanelPresenter::present(input).buttonTitle, std::nullopt);

    // Without a sample there are neither figures nor a button, although the version check is done.
    const MenuBarPanel empty = MenuBarPanelPresenter::present({.versionCheckDone = true});
    EXPECT_TRUE(empty.groups.empty());
    EXPECT_EQ(empty.buttonTitle, std::nullopt);
}

TEST(MenuBarPanelTest, NeuralEngineLoadRule)
{
    MetricSample s = sample();
    // The load is all or nothing, 0% or 100%. With no power reading for the engine itself, a unit
    // that is on counts only once privileged telemetry is there, which the CPU power set next
    // provides.
    EXPECT_EQ(MenuBarPanelPresenter::neuralEngineLoad(&s, {true}), "0%") << "no CPU power: idle";
    s.cpuPowerWatts = 3;
    EXPECT_EQ(MenuBarPanelPresenter::neuralEngineLoad(&s, {false, true}), "100%");
    EXPECT_EQ(MenuBarPanelPresenter::neuralEngineLoad(&s, {}), "0%");
    // From here the engine's own power outranks the unit states: at exactly 0.01 W it is idle
    // despite a unit being on, and at 0.011 W it is active with no units listed.
    s.nePowerWatts = 0.01;
    EXPECT_EQ(MenuBarPanelPresenter::neuralEngineLoad(&s, {true}), "0%");
    s.nePowerWatts = 0.011;
    EXPECT_EQ(MenuBarPanelPresenter::neuralEngineLoad(&s, {}), "100%");
    EXPECT_EQ(MenuBarPanelPresenter::neuralEngineLoad(nullptr, {true}), "0%");
}

}  // namespace
