// The dashboard's widgets wired to a real application model on fakes and
// virtual time through its faces, offscreen: clicks reach the model,
// reactions fire once and only on changes, texts from data are shown as
// plain text; the live charts' sample source follows each monitor tick.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <string>

#include "Appearance.h"
#include "DashboardRig.h"
#include "MeaningColours.h"
#include "WidgetApplication.h"
#include "dashboard/AccessPanels.h"
#include "dashboard/ContentView.h"
#include "diagnostics/DebugDataView.h"
#include "dashboard/FractionBar.h"
#include "dashboard/IdentityHeaderView.h"
#include "dashboard/LiveChartsGrid.h"
#include "menubar/MenuBarView.h"
#include "dashboard/MetricCardsView.h"
#include "dashboard/SensorIssuesBanner.h"
#include "dashboard/TelemetrySampleSource.h"
#include "dashboard/TestControlRow.h"
#include "dashboard/UnsupportedChipView.h"
#include "ui/TextLabel.h"
#include "ui/CapsuleButton.h"
#include "ui/InlineButton.h"
#include "ui/PrivilegedDim.h"
#include "QStringPrinter.h"

using telemox::SensorAccessState;

namespace {

// Drives the dashboard's widgets over an application model built on fakes and checks what a user
// would see after each change. A test usually makes the model, feeds it samples or access states,
// builds the view, then clicks or ticks. Whether a tick comes before or after the view is built
// decides if the view sees a starting value or a change. Work that goes through the scheduler
// takes effect only when the test runs it or advances virtual time. The rig is a base of the
// fixture, so its records of opened windows and purges start empty in each test.
class DashboardWidgets : public ::testing::Test, public DashboardRig {
protected:
    // Qt needs an application object before the first widget is made, and this constructor runs
    // before the test body, where the widgets are made.
    DashboardWidgets() { ensureWidgetApplication(); }
};

// One view is kept through all the steps, so each new main area comes from a change in the model
// and not from building the view again.
TEST_F(DashboardWidgets, TheMainAreaFollowsTheModel)
{
    AppModel& model = makeModel();
    auto view = makeDashboard(model);
    EXPECT_EQ(view->mainArea(), MainArea::starting);
    EXPECT_FALSE(view->firstDataPlaceholder()->showsHint()) << "standby: no hint";

    model.applySensorAccessState(SensorAccessState::unavailable("Denied."));
    EXPECT_EQ(view->mainArea(), MainArea::authorizationNeeded);

    // An empty snapshot still counts as a sample. It replaces the authorization card with the
    // dashboard although access is still unavailable, and the row's button then offers the grant
    // in place of a test.
    tick(model, SensorSnapshot{});
    EXPECT_EQ(view->mainArea(), MainArea::dashboard);
    EXPECT_EQ(view->testControlRow()->actionButton()->title(), "Grant Authorization");
    EXPECT_FALSE(view->metricCards()->cpuRowsDim()->hasData()) << "no privileged telemetry: dimmed";
    EXPECT_FALSE(view->chartsGrid()->powerDim().hasData());

    // No access state is applied here: the privileged values in the loaded snapshot are enough to
    // turn the button to Start and to end the dimming.
    tick(model);
    EXPECT_EQ(view->testControlRow()->actionButton()->title(), "Start Stress Test");
    EXPECT_TRUE(view->metricCards()->cpuRowsDim()->hasData());
    EXPECT_TRUE(view->chartsGrid()->powerDim().hasData()) << "the charts follow the same test";

    // A pending approval takes precedence over the dashboard even though samples have already
    // arrived.
    model.applySensorAccessState(SensorAccessState::requiresApproval());
    EXPECT_EQ(view->mainArea(), MainArea::approval);
}

TEST_F(DashboardWidgets, GrantAuthorizationReachesTheModelAndAnUnavailableAnswerEndsThePanel)
{
    AppModel& model = makeModel();
    model.applySensorAccessState(SensorAccessState::unavailable("Denied."));
    auto view = makeDashboard(model);
    ASSERT_EQ(view->mainArea(), MainArea::authorizationNeeded);

    QTest::mouseClick(view->authorizationCard()->grantButton(), Qt::LeftButton);
    EXPECT_EQ(model.access().sensorAccessState(), SensorAccessState::standby());
    EXPECT_EQ(view->mainArea(), MainArea::activating);
    // The click changes the state at once, but the request reaches the fake only when the
    // scheduler runs. The size is asserted because front() on an empty container is undefined.
    rig.scheduler.runPending();
    ASSERT_EQ(rig.access->pending.size(), 1u);
    EXPECT_EQ(rig.access->pending.front().kind, FakeSensorAccess::Pending::request);

    // The fake answers first and the scheduler runs after it, so that work queued by the answer is
    // done before the main area is read.
    rig.access->answerOldest(SensorAccessState::requiresApproval());
    rig.scheduler.runPending();
    EXPECT_EQ(view->mainArea(), MainArea::approval);
    QTest::mouseClick(view->approvalPanel()->openSystemSettingsButton(), Qt::LeftButton);
    EXPECT_TRUE(view->approvalPanel()->isListening());
    EXPECT_EQ(rig.workspace.opened.size(), 1) << "the Login Items pane";

    model.applySensorAccessState(SensorAccessState::unavailable("Sensor authorization was canceled."));
    // Both flags of the panel state must drop, or the view would stay on a request that has
    // already ended. The extra parentheses keep the comma inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(view->accessPanelState(), (AccessPanelState{false, false}));
    EXPECT_EQ(view->mainArea(), MainArea::authorizationNeeded);
}

TEST_F(DashboardWidgets, AFailedRequestSaysWhyOnTheAccessCard)
{
    AppModel& model = makeModel();
    model.applySensorAccessState(SensorAccessState::unavailable("Denied."));
    auto view = makeDashboard(model);
    view->show();
    // What the user reads: the line's text once the window has laid it out.
    const auto shownReason = [](const AccessFailureLine* line) {
        // Pending events are run first because the text can depend on the width that layout gives
        // the line. A hidden line reads as an empty string, so one comparison covers both the text
        // and whether it is shown.
        QApplication::processEvents();
        return line->isVisibleTo(line->window()) ? line->text() : QString();
    };
    AccessFailureLine* card = view->authorizationCard()->failureLine();
    EXPECT_EQ(shownReason(card), QStringLiteral("Denied."));

    // Grant Authorization from the card: the approval step cannot reach the
    // polkit service.
    QTest::mouseClick(view->authorizationCard()->grantButton(), Qt::LeftButton);
    EXPECT_EQ(shownReason(card), QString()) << "no old reason while the request runs";
    rig.scheduler.runPending();
    rig.access->answerOldest(SensorAccessState::requiresApproval());
    rig.scheduler.runPending();
    QTest::mouseClick(view->approvalPanel()->openSystemSettingsButton(), Qt::LeftButton);
    const std::string reason =
        "Daemon approval failed: The polkit service cannot be reached: no administrator prompt can be shown.";
    // The failure arrives while the approval panel is up. It must bring back the authorization
    // card and carry its own text, not the "Denied." from before the request.
    model.applySensorAccessFailure(reason);
    ASSERT_EQ(view->mainArea(), MainArea::authorizationNeeded);
    EXPECT_EQ(shownReason(card).toStdString(), reason);
    EXPECT_EQ(card->textFormat(), Qt::PlainText);

    // With samples the dashboard shows, the reason above the control row
    // that offers Grant Authorization again.
    tick(model, SensorSnapshot{});
    ASSERT_EQ(view->mainArea(), MainArea::dashboard);
    EXPECT_EQ(shownReason(view->accessFailureLine()), QString::fromStdString(reason));
    EXPECT_EQ(view->testControlRow()->actionButton()->title(), "Grant Authorization");

    // The user's own cancel, and every state but unavailable, show none.
    model.applySensorAccessState(
        SensorAccessState::unavailable("Sensor authorization was canceled. Tap the button below to try again."));
    // This state and the next are both unavailable and differ only in their message, so it is the
    // message that decides whether the line shows.
    EXPECT_EQ(shownReason(view->accessFailureLine()), QString());
    model.applySensorAccessState(
        SensorAccessState::unavailable("Sensor authorization failed: Admin authorization denied."));
    EXPECT_EQ(shownReason(view->accessFailureLine()),
              QStringLiteral("Sensor authorization failed: Admin authorization denied."));
    model.applySensorAccessState(SensorAccessState::ready());
    tick(model);
    EXPECT_EQ(shownReason(view->accessFailureLine()), QString());
}

// A request that tried both routes says why each failed, a line each, whole
// at the window's size: on the authorization card and above the control row.
TEST_F(DashboardWidgets, BothRoutesReasonsShowALineEach)
{
    AppModel& model = makeModel();
    const QString daemon = QStringLiteral(
        "Daemon not installed: /usr/local/lib/systemd/system/com.orvenna.Kelvane.SensorDaemon.service is missing.");
    const QString fallback = QStringLiteral(
        "Sensor authorization failed: Cannot run program "
        "/usr/local/libexec/kelvane/kelvane-direct-sampler: No such file or "
        "directory");
    // Both reasons travel as one string joined by a newline, which has to survive the way through
    // the model to the label.
    model.applySensorAccessState(SensorAccessState::unavailable((daemon + u'\n' + fallback).toStdString()));
    auto view = makeDashboard(model);
    view->show();
    const auto readsBoth = [&](AccessFailureLine* line, const char* where) {
        QApplication::processEvents();
        // ASSERT_TRUE returns from the lambda only, so the test goes on to the second place even
        // if this one fails. It also requires the lambda to return void.
        ASSERT_TRUE(line->isVisibleTo(view.get())) << where;
        EXPECT_EQ(line->text().toStdString(), (daemon + u'\n' + fallback).toStdString()) << where;
        // The text is measured with the label's own font and alignment and without word wrap, so
        // it breaks only at the newline. If that height exceeds the contents rectangle, the second
        // reason would be cut off.
        const QRect drawn =
            line->fontMetrics().boundingRect(line->contentsRect(), int(line->alignment()), line->text());
        EXPECT_LE(drawn.height(), line->contentsRect().height()) << where << ": a line is cut off";
        // The height check would not notice a line running past the right edge, so the width of
        // the fallback reason, the longer of the two, is checked as well.
        EXPECT_LE(line->fontMetrics().horizontalAdvance(fallback), line->contentsRect().width()) << where;
    };
    ASSERT_EQ(view->mainArea(), MainArea::authorizationNeeded);
    readsBoth(view->authorizationCard()->failureLine(), "the authorization card");
    tick(model, SensorSnapshot{});
    ASSERT_EQ(view->mainArea(), MainArea::dashboard);
    readsBoth(view->accessFailureLine(), "above the control row");
}

TEST_F(DashboardWidgets, TheFailureLineKeepsToOneLineAndNeverWidensTheWindow)
{
    AppModel& model = makeModel();
    auto view = makeDashboard(model);
    tick(model, SensorSnapshot{});
    // The run of 300 letters has no space to wrap at, so the line can keep to the window only by
    // shortening the text.
    const QString longReason = QStringLiteral("This Kelvane is not the installed one (") +
                               QString(300, QLatin1Char('x')) + QStringLiteral("), the only one the daemon serves.");
    model.applySensorAccessState(SensorAccessState::unavailable(longReason.toStdString()));
    view->show();
    QApplication::processEvents();
    AccessFailureLine* line = view->accessFailureLine();
    // 1220 is the width makeDashboard gives the view. A label that claimed the width of its whole
    // text would raise the window's minimum above that.
    EXPECT_LE(view->minimumSizeHint().width(), 1220);
    EXPECT_LE(line->width(), view->width());
    // Exactly one line of the font: a wrapped text would be at least twice as high. The tooltip
    // below still holds the reason in full.
    EXPECT_EQ(line->height(), line->fontMetrics().height());
    EXPECT_TRUE(line->text().endsWith(QChar(0x2026))) << "elided at its end";
    EXPECT_EQ(line->toolTip(), longReason);
}

TEST_F(DashboardWidgets, TheReportOpensOncePerSavedReportAndTheFlagIsReset)
{
    AppModel& model = makeModel();
    model.setShowReport(true);  // seen first: not a change
    auto view = makeDashboard(model);
    EXPECT_TRUE(opened.isEmpty());
    model.setShowReport(false);
    EXPECT_TRUE(opened.isEmpty()) << "a change to false does nothing";

    model.setShowReport(true);
    EXPECT_EQ(opened, QStringList{"report"});
    // The flag is already down when setShowReport(true) returns. That makes the next call a change
    // from false to true again; had the flag stayed up, the second report would not open a window.
    EXPECT_FALSE(model.report().showReport());
    model.setShowReport(true);
    EXPECT_EQ(opened, (QStringList{"report", "report"})) << "the next report opens it again";
    EXPECT_FALSE(model.report().showReport());
}

// A ready answer alone does not finish the request. The view stays on activating through an
// ordinary sample and leaves it only with the first sample that carries privileged values.
TEST_F(DashboardWidgets, PrivilegedTelemetryEndsTheRequestOnlyWhenItArrives)
{
    AppModel& model = makeModel();
    tick(model, SensorSnapshot{});
    auto view = makeDashboard(model);
    view->grantAuthorization();
    rig.scheduler.runPending();
    rig.access->answerOldest(SensorAccessState::ready());
    rig.scheduler.runPending();
    tick(model, SensorSnapshot{});
    EXPECT_EQ(view->mainArea(), MainArea::activating) << "ready, but no privileged sample yet";
    tick(model);
    EXPECT_FALSE(view->accessPanelState().isActivatingSensors);
    EXPECT_EQ(view->mainArea(), MainArea::dashboard);
}

TEST_F(DashboardWidgets, StartPassesTheThermalGateOnlyAtStable)
{
    rig.process.thermal = platform::ThermalState::fair;  // "Reduced"
    AppModel& model = makeModel();
    SensorSnapshot warm = Snapshots::loaded();
    // Without a pressure value in the sample, the state comes from the process, which says fair.
    // The loaded snapshot ticked in later brings its own pressure and passes the gate although the
    // process still says fair.
    warm.thermalPressure.reset();
    tick(model, warm);
    auto view = makeDashboard(model);
    view->show();

    // The checks below rely on the click returning while the alert is still open. An alert run in
    // its own event loop would hold the test here until someone closed it.
    QTest::mouseClick(view->testControlRow()->actionButton(), Qt::LeftButton);
    EXPECT_EQ(view->blockedThermalState(), QStringLiteral("Reduced"));
    EXPECT_FALSE(model.tests().isPreparing());
    ASSERT_NE(view->thermalAlert(), nullptr);
    EXPECT_EQ(view->thermalAlert()->text(),
              "The test cannot start while the system thermal state is Reduced. Leave the Mac on with no active apps "
              "so it can return to Stable faster.");
    view->thermalAlert()->reject();  // Escape, or closing it
    // Dismissing the alert must also clear the stored state, so that the view no longer counts the
    // start as blocked.
    EXPECT_EQ(view->blockedThermalState(), std::nullopt);

    tick(model);
    QTest::mouseClick(view->testControlRow()->actionButton(), Qt::LeftButton);
    EXPECT_TRUE(model.tests().isPreparing());
    EXPECT_EQ(view->testControlRow()->actionButton()->title(), "Cancel");
    // The same button changes its role with the state, from Start to Cancel, so this second click
    // must end the preparation and not begin another.
    QTest::mouseClick(view->testControlRow()->actionButton(), Qt::LeftButton);
    EXPECT_FALSE(model.tests().isPreparing()) << "Cancel stops the preparation";
}

// A copy whose engine work the sampler does not count waits without end: a
// few seconds into the wait the row says why, whole, under "Waiting for full
// load…", and Cancel takes the line away with the preparation.
TEST_F(DashboardWidgets, AWaitThatCannotEndSaysWhyOnTheTestRow)
{
    rig.process.samplerCountsEngines = false;
    AppModel& model = makeModel();
    tick(model);
    auto view = makeDashboard(model);
    view->show();
    TestControlRow* row = view->testControlRow();
    // The height before the test starts is kept as the measure for both later checks: the row must
    // grow for the note and come back to exactly this height after Cancel.
    const int idleHeight = row->height();
    SensorSnapshot uncounted = Snapshots::loaded();
    // Zero, not absent: the GPU figure is still reported but shows no load, so the wait for full
    // load has a value to look at that never rises.
    uncounted.gpuPowerWatts = 0;
    // The snapshot is only left with the worker, without a tick, so that it serves the samples
    // taken while virtual time advances below.
    rig.worker->setSnapshot(uncounted);
    rig.setNeuralEngineUnitOn(true);

    QTest::mouseClick(row->actionButton(), Qt::LeftButton);
    rig.scheduler.runPending();
    // The two advances bracket the moment the note appears: it must be missing at 3 s and present
    // at 6 s, without fixing the exact second.
    rig.scheduler.advance(std::chrono::seconds(3));
    ASSERT_TRUE(model.tests().isPreparing());
    EXPECT_EQ(row->preparingMessageLabel()->text(), "Waiting for full load…");
    EXPECT_FALSE(row->preparingNoteLabel()->isVisible()) << "not yet: full load normally comes within seconds";

    rig.scheduler.advance(std::chrono::seconds(3));
    // Showing the note changes the row's layout, and its size is settled only once the pending
    // events have run.
    QCoreApplication::processEvents();
    QLabel* note = row->preparingNoteLabel();
    ASSERT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), model.tests().preparingNote());
    EXPECT_EQ(note->textFormat(), Qt::PlainText);
    EXPECT_EQ(row->preparingMessageLabel()->text(), "Waiting for full load…");
    EXPECT_GT(row->height(), idleHeight) << "the row makes room for the note";
    // For a wrapping label heightForWidth gives the height the text needs at its present width, so
    // a smaller label would hide the last lines.
    EXPECT_GE(note->height(), note->heightForWidth(note->width())) << "every line of the note shows";
    EXPECT_LE(note->geometry().bottom(), row->height()) << "within the row";

    QTest::mouseClick(row->actionButton(), Qt::LeftButton);  // Cancel
    EXPECT_FALSE(model.tests().isPreparing());
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(row->height(), idleHeight);
}

TEST_F(DashboardWidgets, ControlRowColumnsPresetsAndRawTelemetry)
{
    AppModel& model = makeModel();
    tick(model);
    TestControlRow row;
    row.show();
    row.resize(830, 36);
    row.setState(TestControlRowPresenter::present({.latest = model.telemetry().latestSample()}));
    // 200 + 410 + 200 is 810, which leaves 20 px of the 830 outside the columns. At 1030 the sum
    // is 1010, again 20 px less: of the extra 200 px each side takes 50 and the middle takes 100.
    EXPECT_EQ(row.columnWidths(), (ControlRowWidths{200, 410, 200}));
    row.resize(1030, 36);
    EXPECT_EQ(row.columnWidths(), (ControlRowWidths{250, 510, 250})) << "the row follows the window";
    row.resize(20, 36);
    // At both widths above a side is (width − 30) / 4. At 20 px that would be negative, so the
    // column has to stop at 0.
    EXPECT_EQ(row.columnWidths().left, 0) << "clamped below 30";

    auto view = makeDashboard(model);
    // The row above stands alone and is connected to nothing. The clicks need the dashboard's own
    // row, whose buttons lead to the model and the recorded services.
    QTest::mouseClick(view->testControlRow()->presetButton(DurationPreset::fiveMinutes), Qt::LeftButton);
    EXPECT_EQ(model.tests().selectedDurationPreset(), DurationPreset::fiveMinutes);
    QTest::mouseClick(view->testControlRow()->rawTelemetryButton(), Qt::LeftButton);
    EXPECT_EQ(opened, QStringList{"debug-data"});
    EXPECT_EQ(view->testControlRow()->rawTelemetryButton()->toolTip(), "Raw Telemetry (Ctrl+Shift+D)");
    QTest::mouseClick(view->metricCards()->purgeButton(), Qt::LeftButton);
    EXPECT_EQ(purges, 1);
    QTest::mouseClick(view->historyButton(), Qt::LeftButton);
    EXPECT_EQ(opened.last(), "history");
}

TEST_F(DashboardWidgets, TextsFromDataAreShownLiterally)
{
    // A QLabel left at its default format would guess that this is rich text and draw a bold x,
    // while text() would still return the markup. That is why the format is checked along with the
    // text.
    rig.process.hostName = std::string("<b>x</b>");
    AppModel& model = makeModel();
    SensorSnapshot snapshot = Snapshots::loaded();
    tick(model, snapshot);
    auto view = makeDashboard(model);

    QLabel* name = view->identityHeader()->macNameLabel();
    EXPECT_EQ(name->text(), "<b>x</b>");
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    QLabel* thermal = view->testControlRow()->thermalStateLabel();
    EXPECT_EQ(thermal->textFormat(), Qt::PlainText);

    UnsupportedChipView chip(QStringLiteral("<i>M9</i>"), {});
    EXPECT_TRUE(chip.explanation()->text().startsWith("Il chip <i>M9</i> non è"));
}

// What of a window does not read in the appearance: texts, symbols and
// dividers that are not darker than the window's colour in the light
// appearance, or not lighter in the dark one (each composited over it).
QStringList unreadable(const QWidget& window, ui::Appearance appearance)
{
    const auto reads = [appearance](const QColor& ink, const QColor& ground) {
        const double a = ink.alphaF();
        // The ink is blended over the ground by its alpha before the two are compared. White at
        // alpha 0.05 on a ground of 0.2 gives 0.05 + 0.19 = 0.24; that is below the 0.25 the dark
        // appearance asks for, so it is reported.
        const double lightness = (ink.lightnessF() * a) + ground.lightnessF() * (1 - a);
        return appearance == ui::Appearance::dark ? lightness > ground.lightnessF() + 0.05
                                                  : lightness < ground.lightnessF() - 0.05;
    };
    QStringList faults;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        // Labels on pages that are not showing are left out, since nobody can read them and they
        // would only add false faults.
        if (!label->isVisibleTo(&window)) {
            continue;
        }
        const QColor ground = label->palette().color(QPalette::Window);
        if (!label->text().isEmpty() && !reads(label->palette().color(QPalette::WindowText), ground)) {
            faults.append(QStringLiteral("text \"") + label->text() + QStringLiteral("\""));
        }
        // A label for which inkColour finds no colour is passed over, so labels that hold only
        // text do not count as missing symbols.
        if (const std::optional<QColor> ink = inkColour(label->pixmap().toImage()); ink && !reads(*ink, ground)) {
            // A symbol has no text to name it by, so the message gives its position in the
            // window's coordinates.
            faults.append(QStringLiteral("symbol at ") + QString::number(label->mapTo(&window, QPoint()).x()) +
                          QLatin1Char(',') + QString::number(label->mapTo(&window, QPoint()).y()));
        }
    }
    // QLabel derives from QFrame, so this search returns the labels again. The test on the frame
    // shape keeps only horizontal and vertical rules.
    for (const QFrame* line : window.findChildren<QFrame*>()) {
        if (line->isVisibleTo(&window) &&
            (line->frameShape() == QFrame::HLine || line->frameShape() == QFrame::VLine) &&
            !reads(line->palette().color(QPalette::WindowText), line->palette().color(QPalette::Window))) {
            faults.append(QStringLiteral("divider"));
        }
    }
    return faults;
}

TEST_F(DashboardWidgets, EveryTextSymbolAndDividerFollowsASwitchOfTheAppearanceWhileShown)
{
    AppModel& model = makeModel();
    model.setVersionCheckDone(true);
    tick(model, SensorSnapshot{});  // no privileged telemetry: dimmed cards and their badges
    auto dashboard = makeDashboard(model);
    MenuBarView panel(model.telemetry(), model.tests(), model);
    UnsupportedChipView chip(QStringLiteral("M9"), {});
    // The three windows have different types, so the list has to name QWidget* itself; a plain
    // braced list could not deduce a common type.
    for (QWidget* window : std::initializer_list<QWidget*>{dashboard.get(), &panel, &chip}) {
        window->show();
    }
    ASSERT_EQ(dashboard->mainArea(), MainArea::dashboard);
    const auto expectReadable = [&](ui::Appearance appearance, const char* when) {
        SCOPED_TRACE(when);
        const std::pair<const char*, const QWidget*> windows[] = {
            {"the dashboard", dashboard.get()}, {"the menu-bar panel", &panel}, {"the unsupported-chip screen", &chip}};
        for (const auto& [name, window] : windows) {
            const QStringList faults = unreadable(*window, appearance);
            EXPECT_TRUE(faults.isEmpty()) << name << ": " << faults.join(QStringLiteral(", ")).toStdString();
        }
    };
    expectReadable(ui::Appearance::light, "light at first");
    {
        // The dark palette lasts as long as this object. The end of the block brings the light one
        // back, which the last check then examines on the same windows.
        const ApplicationPalette dark(darkPalette());
        expectReadable(ui::Appearance::dark, "after the switch to dark");
        // Figures rewritten while dark take the dark colours too.
        tick(model, SensorSnapshot{});
        expectReadable(ui::Appearance::dark, "a second later");
    }
    expectReadable(ui::Appearance::light, "back to light");
}

// However the desktop's colours change while the dashboard is shown (a
// platform theme that sets the application's palette, or qt6ct, which also
// sets the whole palette on every widget), the colours that carry a meaning
// are drawn as the new appearance gives them: made light and switched to
// dark, made dark and switched to light, and back.
TEST_F(DashboardWidgets, TheThermalStateTheLegendsAndTheDividersFollowEachWayTheAppearanceChanges)
{
    for (const AppearanceChange& change : appearanceChanges()) {
        // Each way of changing the colours runs twice. With madeDark false the dashboard is seen
        // light, dark, light; with true it is dark, light, dark. A colour fixed when the widget
        // was built would show up in one of them.
        for (const bool madeDark : {false, true}) {
            SCOPED_TRACE(std::string(change.way) + (madeDark ? ", made dark" : ", made light"));
            // Declared before the rig and the dashboard, so it is destroyed after them and the
            // desktop's colours outlast every widget of the round.
            DesktopColours desktop(change);
            if (madeDark) {
                desktop.switchToDark();
            }
            // A rig of its own for each round, in place of the fixture's, so that no samples or
            // states carry over from the round before.
            DashboardRig shown;
            AppModel& model = shown.makeModel();
            shown.tick(model);
            auto dashboard = shown.makeDashboard(model);
            dashboard->show();
            ASSERT_EQ(dashboard->mainArea(), MainArea::dashboard);
            // The thermal label must hold a real state before its colour can be judged, so this
            // stops the test rather than let the colour check pass on a label without one.
            ASSERT_EQ(dashboard->testControlRow()->thermalStateLabel()->text(), QStringLiteral("Stable"));
            const auto expectColours = [&](bool dark, const char* when) {
                const QStringList faults =
                    MeaningColours::faults(*dashboard, dark ? ui::Appearance::dark : ui::Appearance::light);
                EXPECT_TRUE(faults.isEmpty()) << when << ": " << faults.join(QStringLiteral("; ")).toStdString();
            };
            expectColours(madeDark, "at first");
            desktop.switchTo(!madeDark);
            expectColours(!madeDark, "after the switch");
            // Figures rewritten after the switch take the new colours too.
            shown.tick(model);
            expectColours(!madeDark, "a second later");
            desktop.switchTo(madeDark);
            expectColours(madeDark, "back");
        }
    }
}

TEST_F(DashboardWidgets, TheApprovalMessageKeepsItsThreeLinesWithAllowInBold)
{
    ApprovalPanel panel;
    QLabel* message = panel.messageLabel();
    ASSERT_EQ(message->textFormat(), Qt::MarkdownText);
    QTextDocument document;
    // The label's text() is the Markdown source. It is parsed here so that the comparison is with
    // the lines the user reads, including the breaks between them.
    document.setMarkdown(message->text());
    EXPECT_EQ(document.toPlainText().toStdString(),
              "macOS asked permission to install the privileged sensor helper.\n"
              "Click Allow on the system notification, or open System Settings below.\n"
              "The app will continue automatically as soon as you approve.");
    bool allowIsBold = false;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            // A fragment is a run of characters sharing one format, so "Allow" stands alone only
            // if it is formatted differently from the words around it. Unformatted, it would be
            // part of a longer fragment, nothing would match and the flag would stay false.
            if (fragment.fragment().text() == QLatin1String("Allow")) {
                allowIsBold = fragment.fragment().charFormat().fontWeight() >= QFont::Bold;
            }
        }
    }
    EXPECT_TRUE(allowIsBold);
}

TEST_F(DashboardWidgets, TheBannerShowsUntilNotNowAndSendingWaitsForTheTest)
{
    AppModel& model = makeModel();
    SensorSnapshot partial = Snapshots::loaded();
    partial.gpuPowerWatts.reset();
    // The GPU power is missing for thirty ticks in a row, enough for the model to list it as an
    // issue. The assertion after the loop confirms this, because the banner has nothing to show
    // without one.
    for (int i = 0; i < 30; ++i) {
        tick(model, partial);
    }
    ASSERT_FALSE(model.telemetry().sensorIssues().isEmpty());
    auto view = makeDashboard(model);
    // The view is never shown in this test, so isVisible() would be false in any case. isHidden()
    // tells whether the banner itself was hidden.
    EXPECT_FALSE(view->sensorIssuesBanner()->isHidden());
    EXPECT_TRUE(view->sensorIssuesBanner()->headlineLabel()->text().startsWith("This Mac doesn't report: GPU power"));
    QTest::mouseClick(view->sensorIssuesBanner()->sendReportButton(), Qt::LeftButton);
    EXPECT_EQ(opened, QStringList{"sensor-report"});
    QTest::mouseClick(view->sensorIssuesBanner()->notNowButton(), Qt::LeftButton);
    // The stored build is the rig's current build, also "42", so the dismissal applies to the
    // build now running.
    EXPECT_EQ(dismissedBuild, "42");
    EXPECT_TRUE(view->sensorIssuesBanner()->isHidden());
}

TEST_F(DashboardWidgets, MetricCardsFollowTheSampleAndTheRate)
{
    AppModel& model = makeModel();
    tick(model);
    auto view = makeDashboard(model);
    // The pointer leads into the cards of the present sample and is used only before the next
    // tick, which can replace them.
    const MetricCards* cards = &*view->metricCards()->cards();
    EXPECT_EQ(cards->cpu.rows[0].value, "20.0 W");
    ASSERT_EQ(view->metricCards()->neuralEngineBars().size(), 2u) << "two units, two bars";
    EXPECT_EQ(view->metricCards()->neuralEngineBars()[0]->fraction(), 1.0);
    EXPECT_FALSE(view->metricCards()->rateLabel()->isVisibleTo(view.get())) << "no rate outside a test";

    SensorSnapshot oneUnit = Snapshots::loaded();
    // The number of bars follows the unit states, so one entry leaves one bar. The unit is marked
    // as on, yet its bar must be empty: a power of 0.01 W outweighs the flag.
    oneUnit.neUnitStates = {true};
    oneUnit.nePowerWatts = 0.01;
    tick(model, oneUnit);
    ASSERT_EQ(view->metricCards()->neuralEngineBars().size(), 1u);
    EXPECT_EQ(view->metricCards()->neuralEngineBars()[0]->fraction(), 0.0) << "0.01 W is idle";
}

TEST_F(DashboardWidgets, TheChartsSampleSourceChangesWithEachMonitorTick)
{
    AppModel& model = makeModel();
    TelemetrySampleSource source(model.telemetry());
    int changes = 0;
    QObject::connect(&source, &LiveSampleSource::changed, [&changes] { ++changes; });
    for (int second = 0; second < 3; ++second) {
        tick(model);
    }
    const LiveTelemetry& telemetry = model.telemetry();
    ASSERT_EQ(telemetry.samples().size(), 3u);
    // A lower bound, because a tick may notify more than once; what matters is that none of the
    // three goes unannounced.
    EXPECT_GE(changes, 3);
    // Comparing the addresses shows that the source hands out the model's own samples and not a
    // copy that could fall behind.
    EXPECT_EQ(source.samples().data(), telemetry.samples().data());
    EXPECT_EQ(source.liveSystemDelta(), telemetry.liveSystemDelta());
    EXPECT_EQ(source.gpuCoreCount(), telemetry.profile().gpuCoreCount);
    EXPECT_EQ(source.gpuClusterCount(), telemetry.profile().gpuClusterCount);
}

TEST_F(DashboardWidgets, RawTelemetryKeepsTheLastSampleAndCopiesPlainText)
{
    AppModel& model = makeModel();
    DebugDataView window(model.telemetry(), model.tests(), model);
    window.show();
    EXPECT_TRUE(window.textView()->toPlainText().endsWith("  Waiting for data..."));
    tick(model);
    const QString shown = window.textView()->toPlainText();
    EXPECT_TRUE(shown.contains("  IDLE  samples: 1  thermal: Stable")) << shown.toStdString();
    window.copyDump();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), window.dumpText());
    // With the comparison above, this ties all three together: what the window shows, what
    // dumpText() returns and what lands on the clipboard are the same text.
    EXPECT_EQ(window.dumpText(), shown);
}

// The raw telemetry reads as a console, green on black, in either
// appearance and after any change of it.
TEST_F(DashboardWidgets, RawTelemetryStaysGreenOnBlackWhateverTheAppearance)
{
    AppModel& model = makeModel();
    for (const AppearanceChange& change : appearanceChanges()) {
        SCOPED_TRACE(change.way);
        DesktopColours desktop(change);
        DebugDataView window(model.telemetry(), model.tests(), model);
        window.show();
        const auto expectConsole = [&window](const char* when) {
            const QPalette palette = window.textView()->palette();
            EXPECT_EQ(palette.color(QPalette::Base), QColor(Qt::black)) << when;
            // The dark variant of the green is expected in both appearances, since the ground
            // stays black even when the desktop is light.
            EXPECT_EQ(palette.color(QPalette::Text), ui::SystemColor::green().dark) << when;
            // The palette alone does not prove what is painted, so a pixel of the drawn viewport
            // is read too, close to the corner where the text has not begun.
            EXPECT_EQ(window.textView()->viewport()->grab().toImage().pixelColor(2, 2), QColor(Qt::black)) << when;
        };
        expectConsole("light");
        desktop.switchToDark();
        expectConsole("dark");
        desktop.switchToLight();
        expectConsole("back to light");
    }
}

TEST_F(DashboardWidgets, TheUnsupportedChipScreenHostsTheReportAndQuitsAfterASend)
{
    makeModel();
    std::function<void()> sent;
    std::vector<std::chrono::milliseconds> quits;
    UnsupportedChipView screen(QStringLiteral("M9"),
                               {.makeSensorReport =
                                    [&](std::function<void()> onSent, QWidget* parent) {
                                        sent = std::move(onSent);
                                        return new QWidget(parent);
                                    },
                                .quitAfter = [&](std::chrono::milliseconds delay) { quits.push_back(delay); }});
    // The screen asks for the report while it is being constructed, so the callback is already
    // here. Calling an empty std::function would throw, hence the assertion.
    ASSERT_TRUE(sent);
    EXPECT_TRUE(quits.empty());
    sent();
    EXPECT_EQ(quits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(3000)});
}

}  // namespace

TEST(TestControlRowWidget, TheRunningClockAndItsCaptionFitTheRowWithAndWithoutTheStatusLine)
{
    ensureWidgetApplication();
    TestControlRow row;
    row.resize(1044, row.height());
    TestControlRowState state{.thermalState = QStringLiteral("Stable"),
                              .middle = MiddleColumn::clock,
                              .clockText = QStringLiteral("03:26"),
                              .elapsedText = QStringLiteral("elapsed 01:34 / 5 min"),
                              .action = TestAction::stop};
    row.setState(state);
    row.show();
    QCoreApplication::processEvents();
    EXPECT_GE(row.clockLabel()->height(), row.clockLabel()->sizeHint().height());
    EXPECT_GE(row.elapsedLabel()->height(), row.elapsedLabel()->sizeHint().height());
    // The clock and its caption stand one above the other, so the row needs at least the sum of
    // their heights, not just the larger one.
    EXPECT_GE(row.height(), row.clockLabel()->sizeHint().height() + row.elapsedLabel()->sizeHint().height());

    state.middle = MiddleColumn::presets;
    state.statusLine = QStringLiteral("Cannot save report: Neural Engine failed to start.");
    row.setState(state);
    const int withStatusLine = row.height();
    // The same state is applied again with only the status line removed, so the difference in
    // height can come from nothing else.
    state.statusLine.reset();
    row.setState(state);
    EXPECT_GT(withStatusLine, row.height());
}

// How much light ink a button draws where its symbol stands: the sum, over
// the symbol's square, of how much lighter each pixel is than the capsule.
double symbolInk(QWidget& button)
{
    button.resize(button.sizeHint());
    const QImage drawn = button.grab().toImage();
    // Four pixels from the left edge at mid-height lies inside the padding, before the symbol, so
    // this pixel shows the bare capsule.
    const double capsule = drawn.pixelColor(4, drawn.height() / 2).lightnessF();
    double ink = 0;
    // The symbol stands after the 24 px padding, 12 px square, centred in height.
    for (int y = drawn.height() / 2 - 8; y < drawn.height() / 2 + 8; ++y) {
        // Columns 20 to 39 take in the symbol's 24 to 35 with 4 px to spare on each side, and the
        // rows leave 2 px above and below, so strokes softened at the edges are counted too.
        for (int x = 20; x < 40; ++x) {
            // Pixels darker than the capsule count as zero; otherwise they would cancel out some
            // of the light ink.
            ink += std::max(0.0, drawn.pixelColor(x, y).lightnessF() - capsule);
        }
    }
    return ink;
}

TEST(TestControlRowWidget, CancelDrawsItsXmarkBold)
{
    ensureWidgetApplication();
    TestControlRow row;
    row.setState(TestControlRowState{.middle = MiddleColumn::preparing,
                                     .preparingMessage = QStringLiteral("Loading Neural Engine model…"),
                                     .action = TestAction::cancel});
    CapsuleButton& cancel = *row.actionButton();
    ASSERT_EQ(cancel.title(), QStringLiteral("Cancel"));
    // The same button with the symbol at the regular weight.
    CapsuleButton regular(QStringLiteral("xmark"), QStringLiteral("Cancel"));
    regular.setCapsuleLook(ui::TextStyle::secondary());
    // Both buttons have the same symbol and title, so the weight of the strokes makes the
    // difference. If the regular one drew 10 units of ink, Cancel would have to draw more than 13.
    EXPECT_GT(symbolInk(cancel), 1.3 * symbolInk(regular));
}

TEST_F(DashboardWidgets, TheUnsupportedChipExplanationKeepsTwoPixelsBetweenItsLines)
{
    UnsupportedChipView chip(QStringLiteral("M9"), {});
    chip.show();
    QCoreApplication::processEvents();
    QWidget& explanation = *chip.explanation();
    const QImage drawn = explanation.grab().toImage();
    const QColor ground = explanation.palette().color(QPalette::Window);
    // The rows that carry ink, in bands: one band per line of text.
    std::vector<int> bandTops;
    bool inBand = false;
    for (int y = 0; y < drawn.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < drawn.width() && !ink; ++x) {
            // The threshold of 0.2 ignores the faintest edge pixels, and the inner loop stops at
            // the first pixel that passes, since one is enough to mark the row.
            ink = std::abs(drawn.pixelColor(x, y).lightnessF() - ground.lightnessF()) > 0.2;
        }
        // Only the step from an empty row to an inked one starts a band. Ink in rows 3 to 14 and
        // 19 to 30 gives the tops 3 and 19.
        if (ink && !inBand) {
            bandTops.push_back(y);
        }
        inBand = ink;
    }
    ASSERT_EQ(bandTops.size(), 2U) << "two lines";
    // Both lines begin with a letter of full height ("Il", "Se"): the distance
    // of their tops is the line's height and the spacing.
    const double lineHeight = QFontMetricsF(explanation.font()).height();
    // With a line height of 16 the tops should be 18 px apart, and 17 to 19 pass. The pixel of
    // tolerance allows for a fractional line height and for rounding to whole rows.
    EXPECT_NEAR(bandTops[1] - bandTops[0], lineHeight + 2, 1.0);
}
