// The menu-bar panel on faces of the session that the test writes (no
// model), offscreen: what it shows follows the telemetry and the test's
// flags, and its one button starts or stops a test with no thermal check.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "FakeFaces.h"
#include "WidgetApplication.h"
#include "menubar/MenuBarView.h"
#include "session/faces/LiveTelemetry.h"
#include "QStringPrinter.h"

namespace {

// The sample carries CPU power because the Neural Engine load test needs it: with no Neural Engine
// power, a unit that is on counts together with CPU power.
MetricSample throttling()
{
    MetricSample sample;
    sample.thermalState = QStringLiteral("Throttling");
    sample.cpuPowerWatts = 20;
    return sample;
}

TEST(MenuBarView, StartsWithoutAThermalCheckOnceTheVersionCheckIsDone)
{
    ensureWidgetApplication();
    LiveTelemetry telemetry;
    TestControl tests;
    FakeTestCommands commands;
    MenuBarView panel(telemetry, tests, commands);
    EXPECT_EQ(panel.stateLabel()->text(), "Idle");
    EXPECT_TRUE(panel.panel().groups.empty());

    telemetry.appendSample(throttling());
    EXPECT_EQ(panel.panel().groups.size(), 4u);
    // The panel is never shown, so isVisible would be false throughout; isVisibleTo tells whether
    // the button would appear if the panel did.
    EXPECT_FALSE(panel.button()->isVisibleTo(&panel)) << "before the version check";
    tests.setVersionCheckDone(true);
    panel.setUpdateRequired(true);
    EXPECT_FALSE(panel.button()->isVisibleTo(&panel)) << "while an update is required";
    panel.setUpdateRequired(false);
    // The clicks below need a visible button, so the test ends here without one.
    ASSERT_TRUE(panel.button()->isVisibleTo(&panel));
    EXPECT_EQ(panel.button()->text(), "Start");

    QTest::mouseClick(panel.button(), Qt::LeftButton);
    EXPECT_EQ(commands.starts, 1) << "Throttling does not stop it";
    // The fake commands only count the click and know nothing of the session flags, so the test
    // moves the session on by hand.
    tests.setPreparing(true);
    EXPECT_EQ(panel.button()->text(), "Cancel");
    QTest::mouseClick(panel.button(), Qt::LeftButton);
    EXPECT_EQ(commands.stops, 1);
    tests.setPreparing(false);
    tests.setRunning(true);
    EXPECT_EQ(panel.stateLabel()->text(), "Running");
    EXPECT_EQ(panel.button()->text(), "Stop");
}

TEST(MenuBarView, TheFiguresFollowEachSampleAndTheNeuralEngineUnits)
{
    ensureWidgetApplication();
    LiveTelemetry telemetry;
    TestControl tests;
    FakeTestCommands commands;
    MenuBarView panel(telemetry, tests, commands);
    MetricSample sample = throttling();
    // Without a power reading the load has to come from the unit states set below.
    sample.nePowerWatts.reset();
    telemetry.appendSample(sample);
    // The lambda fetches the panel's groups anew on each call, so it sees the state after the
    // latest change.
    const auto neLoad = [&panel] { return panel.panel().groups.at(2).at(0).value; };
    EXPECT_EQ(neLoad(), "0%") << "no unit on";
    // One unit of two is enough for 100%, and the figure changes without a further sample.
    telemetry.setNEUnitStates({false, true});
    EXPECT_EQ(neLoad(), "100%") << "a unit on with CPU power";
    sample.thermalState = QStringLiteral("Stable");
    telemetry.appendSample(sample);
    EXPECT_EQ(panel.panel().groups.at(3).at(0).value, "Stable");
}

}  // namespace
