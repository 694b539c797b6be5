// The report window offscreen: its sidebar, status slot, theme, chart-only
// layout, the CSV and PDF exports through the save panel, and the publish
// button against a real local HTTP server.

#include <gtest/gtest.h>

#include "WidgetApplication.h"

#include <QButtonGroup>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QTest>
#include <QSemaphore>
#include <QThreadPool>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

#include <fstream>
#include <set>

#include "Appearance.h"
#include "ChosenFileExport.h"
#include "FakeSavePanel.h"
#include "FullFileSystem.h"
#include "Platform/Clock.h"
#include "ui/Colors.h"
#include "LocalHttpServer.h"
#include "LogRecorder.h"
#include "RecordingWorkspace.h"
#include "ReportTestData.h"
#include "TemporaryDirectory.h"
#include "TestText.h"
#include "reports/ElapsedAxis.h"
#include "reports/ReportChartView.h"
#include "reports/ReportLegend.h"
#include "reports/ReportPDF.h"
#include "reports/ReportSidebar.h"
#include "reports/ReportView.h"
#include "reports/ThermalTimeline.h"
#include "web/WebClient.h"
#include "ui/WorkPool.h"
#include "ui/charts/ChartPlot.h"
#include "QStringPrinter.h"

using namespace ReportTestData;
namespace fs = std::filesystem;

namespace {

// Stands still at one moment, so a file name that carries the time of the export can be compared
// whole: the tests expect 20260102_030405 in it.
class FixedClock final : public platform::Clock {
public:
    std::chrono::system_clock::time_point now() const override
    {
        // A QDateTime built without a zone is local time. It is turned into milliseconds since the
        // epoch, the count that the system clock's time_point holds.
        return std::chrono::system_clock::time_point(
            std::chrono::milliseconds(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)).toMSecsSinceEpoch()));
    }
};

// Runs a program to its end and gives what it wrote to standard output, read as UTF-8. A program
// that cannot start or is not done within 20 seconds gives an empty string, so a missing tool
// shows up as failed text checks. The exit code is not looked at.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20'000)) {
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A press and release where a user clicks: at the target's centre in its
// window, on whatever widget lies there.
void clickWhereShown(QWidget* target)
{
    ASSERT_NE(target, nullptr);
    QWidget* window = target->window();
    const QPoint at = target->mapTo(window, target->rect().center());
    // childAt gives the deepest visible child at that point, which for a chart row can be a label
    // inside it. A descendant of the target therefore counts as a hit; a widget covering the
    // target, or nothing at all, does not.
    QWidget* hit = window->childAt(at);
    ASSERT_TRUE(hit == target || target->isAncestorOf(hit)) << "nothing of it at its place";
    // The click goes to the native window, and Qt finds the receiver as it does for a real mouse.
    // The window must have been shown before, as it has no handle until then.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
}

// Collects the text of the labels of that object name at any depth below root, hidden ones too, so
// an empty list means that no such label exists, not that none shows.
QStringList texts(const QWidget& root, const QString& name)
{
    QStringList result;
    for (const QLabel* label : root.findChildren<QLabel*>(name)) {
        result << label->text();
    }
    return result;
}

class ReportWindow : public ::testing::Test {
protected:
    // Widgets can only be made once the application object exists, so it is ensured before the
    // first test of the suite runs.
    static void SetUpTestSuite() { ensureWidgetApplication(); }

    // One sample for each second from 1 to 120. The thermal state is Stable up to second 59 and
    // Reduced from second 60, which gives exactly one change, written "Reduced (1:00)" by the
    // chart's header and the PDF.
    ReportWindow()
    {
        std::vector<MetricSample> samples;
        for (int second = 1; second <= 120; ++second) {
            MetricSample sample = fullSample(second);
            sample.thermalState = second < 60 ? QStringLiteral("Stable") : QStringLiteral("Reduced");
            samples.push_back(sample);
        }
        data = report(samples, 120);
        // The check is answered with success from the start, so a shown window with a completed,
        // identified test comes to offer its publish button unless a test changes something.
        server.setReply("/api/v1/scores/check", 200, "{}");
    }

    // Builds a view without showing it, which is enough for tests that read labels or call
    // click(). The catalogue lookup reads catalogueRow at the time it is called; systemDark is
    // captured by value because the lambda is used after this call has returned.
    std::unique_ptr<ReportView> make(bool systemDark = false)
    {
        auto view = std::make_unique<ReportView>(
            data, ReportView::Services{
                      .score = {.webClient = &client, .webServiceBaseURL = server.baseURL(), .workspace = &workspace},
                      .savePanel = &savePanel,
                      .clock = &clock,
                      .modelLookup = [this](const QString&) { return catalogueRow; },
                      .systemPrefersDark = [systemDark] { return systemDark; },
                      .log = log.sink(),
                  });
        // A fixed size keeps the layout checks from depending on what size the window would choose
        // for itself.
        view->resize(1100, 700);
        return view;
    }

    // The alert a failed export opened, its title and detail, closed with
    // the Return key as a user would. Nothing when no alert is open.
    static std::optional<QStringList> dismissFailureAlert(ReportView& view)
    {
        QMessageBox* alert = view.exportFailureAlert();
        // No alert and an alert with empty texts stay distinct: the first gives nullopt, the
        // second a list of two strings.
        if (alert == nullptr || !alert->isVisible()) {
            return std::nullopt;
        }
        const QStringList shown{alert->text(), alert->informativeText()};
        EXPECT_EQ(QApplication::activeModalWidget(), alert) << "the alert takes the keys";
        // The key is sent to the alert itself, so the check before it is what shows that a user's
        // Return would arrive there too.
        QTest::keyClick(alert, Qt::Key_Return);
        QCoreApplication::processEvents();
        // The alert may be deleted or only hidden once it is closed, and either is accepted.
        EXPECT_FALSE(view.exportFailureAlert() && view.exportFailureAlert()->isVisible()) << "Return closes it";
        return shown;
    }

    // Reads the titles from a property of each row, in the order the rows are found. The tests
    // also use this order as the index of the row to click: 0 is Frequency, 2 Power, 4 Load and 5
    // Thermal State in the full list.
    static QStringList chartRows(const ReportView& view)
    {
        QStringList titles;
        for (const QPushButton* row : view.findChildren<QPushButton*>(QStringLiteral("chartRow"))) {
            titles << row->property("chartTitle").toString();
        }
        return titles;
    }

    // Handles events until the condition holds, for 10 seconds at most. The condition must have no
    // side effects, as it is asked again and again and once more at the end. A failed assertion
    // leaves only this function, so the test goes on after it.
    void waitUntil(const std::function<bool()>& done)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 10'000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        ASSERT_TRUE(done());
    }

    // The view shown as the user sees it, at the default window size.
    std::unique_ptr<ReportView> shown(bool systemDark = false)
    {
        auto view = make(systemDark);
        view->show();
        // Clicks and measurements need the real layout, so nothing is done with the window until
        // it is exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }

    // The report the next view is made from. A test that needs other samples, no identifier or an
    // interrupted run changes this before it calls make().
    ReportData data;
    // What the model lookup answers for any identifier. Empty unless a test sets it, and then the
    // sidebar shows the identifier itself, such as "Mac14,6".
    std::optional<MacModelEntry> catalogueRow;
    // Gives the replies set by path and keeps the requests it received, so a test can count what
    // the window sent.
    LocalHttpServer server;
    NetworkWebClient client;
    RecordingWorkspace workspace;
    // Answers in place of a user. Without an answer the export counts as cancelled; with one, that
    // path is the chosen file. The last request and the number of runs are kept for the checks.
    FakeSavePanel savePanel;
    FixedClock clock;
    TemporaryDirectory folder;
    LogRecorder log;
};

}  // namespace

// Compares the sidebar of a full report with that of a report without samples, then follows a
// row's click to the chart it selects and reads the labels of that chart.
TEST_F(ReportWindow, SidebarListsChartsStabilityAndFacts)
{
    auto view = shown();
    EXPECT_EQ(chartRows(*view), QStringList({"Frequency", "Temperatures", "Power", "Energy", "Load", "Thermal State"}));
    for (MetricSample& sample : data.samples) {
        sample.batteryPercent.reset();
    }
    // With no samples left, the Energy row goes while the other five stay, and each stability
    // value reads 100%. The last fact is still "2 min", as it comes from the report's duration of
    // 120 seconds and not from the samples.
    data.samples.resize(0);
    auto empty = make();
    EXPECT_EQ(chartRows(*empty), QStringList({"Frequency", "Temperatures", "Power", "Load", "Thermal State"}));
    EXPECT_EQ(texts(*empty, "stabilityValue"), QStringList({"100.0%"}));
    EXPECT_EQ(texts(*empty, "componentValue"), QStringList({"100%", "100%", "100%", "100%"}));
    EXPECT_EQ(texts(*empty, "factValue"), QStringList({"Mac14,6", "M2 Max", "2 min"}));

    // A row selects its chart.
    view->findChildren<QPushButton*>(QStringLiteral("chartRow"))[5]->click();
    EXPECT_EQ(view->selectedChart(), ReportChartType::thermal);
    auto* chart = view->findChild<ReportChartView*>(QStringLiteral("reportChart"));
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->type(), ReportChartType::thermal);
    EXPECT_TRUE(texts(*chart, "transitionLabel").isEmpty()) << "no transition list on the Thermal State chart";
    QStringList levels;
    for (const QCPItemText* label : chart->findChildren<QCPItemText*>(QStringLiteral("thermalAxisLabel"))) {
        // Text and colour are joined into one string, such as "Stable=" and the colour's name, so
        // a single comparison checks the levels, their order and their colours together.
        levels << label->text() + QLatin1Char('=') + label->color().name();
    }
    const ui::Appearance light = ui::Appearance::light;
    EXPECT_EQ(levels, QStringList({"Critical=" + ui::SystemColor::red().resolved(light).name(),
                                   "Throttling=" + ui::SystemColor::orange().resolved(light).name(),
                                   "Reduced=" + ui::SystemColor::yellow().resolved(light).name(),
                                   "Stable=" + ui::SystemColor::green().resolved(light).name()}));
    view->selectChart(ReportChartType::load);
    QCoreApplication::processEvents();  // lays the new chart out
    // Selecting another type brings a new chart view, so it has to be looked up again; the pointer
    // from before must not be used after the switch.
    chart = view->findChild<ReportChartView*>(QStringLiteral("reportChart"));
    // The first state has no time, as the report begins in it. The second began with the sample at
    // 60 seconds, hence 1:00.
    EXPECT_EQ(texts(*chart, "transitionLabel"), QStringList({"Stable", "Reduced (1:00)"}));
    EXPECT_EQ(texts(*chart, "specLine"), QStringList({"Mac14,6 – M2 Max – 32GB RAM – 12C CPU – 38C GPU – 16C NE"}));
}

// Walks through what the slot can show: a label for an interrupted test, nothing for a test
// without an identifier, and the publish button once the server has answered the check. The cases
// share one server, so its list of requests covers all three windows.
TEST_F(ReportWindow, StatusSlotFollowsCompletionIdentifierAndScoreCheck)
{
    data.completed = false;
    auto interrupted = make();
    interrupted->show();
    EXPECT_EQ(texts(*interrupted, "interruptedLabel"), QStringList({"Test interrotto"}));
    EXPECT_EQ(interrupted->findChild<QPushButton*>(QStringLiteral("publishButton")), nullptr);

    data.completed = true;
    data.testID.reset();
    auto anonymous = make();
    anonymous->show();
    EXPECT_TRUE(texts(*anonymous, "interruptedLabel").isEmpty());
    // Gives a request that was wrongly started the chance to go out before the list is found
    // empty. This also shows that the interrupted window asked nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests.empty());

    data.testID = testID();
    auto view = make();
    EXPECT_EQ(view->findChild<QPushButton*>(QStringLiteral("publishButton")), nullptr) << "before the check answers";
    view->show();
    waitUntil([&] { return view->findChild<QPushButton*>(QStringLiteral("publishButton")) != nullptr; });
    auto* publish = view->findChild<QPushButton*>(QStringLiteral("publishButton"));
    // Qt takes a single ampersand in a button's text as the mark of a shortcut key and does not
    // draw it; two are drawn as one.
    EXPECT_EQ(publish->text(), QStringLiteral("Publish && View Online")) << "the ampersand shown as itself";

    // Maintenance: the alert, closed with OK.
    server.setReply("/api/v1/status", 200, R"({"maintenance":true})");
    // The click asks for the server's status first, and the alert comes only when the reply has
    // arrived. That is why the test waits for the alert instead of looking for it at once.
    publish->click();
    waitUntil([&] { return view->findChild<QMessageBox*>(QStringLiteral("maintenanceAlert")) != nullptr; });
    auto* alert = view->findChild<QMessageBox*>(QStringLiteral("maintenanceAlert"));
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Server in manutenzione"));
    EXPECT_EQ(alert->text(),
              QStringLiteral("Non è possibile pubblicare lo score in questo momento. Riprova più tardi."));
    alert->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(view->score().state().showMaintenanceAlert);
    // One check when the view was shown and one status request for the click make two. A third
    // would mean that the score was sent in spite of the maintenance.
    EXPECT_EQ(server.requests.size(), 2u) << "the check and the status, no publication";
}

// Starts from a dark system and switches to light, then goes into full screen and back. The chosen
// chart and theme must come through that round trip unchanged.
TEST_F(ReportWindow, ThemeAndChartOnlyLayout)
{
    auto view = shown(true);
    EXPECT_TRUE(view->prefersDark());
    EXPECT_EQ(ui::appearanceOf(view.get()), ui::Appearance::dark);
    auto* plot = view->findChild<charts::ChartPlot*>(QStringLiteral("chartPlot"));
    ASSERT_NE(plot, nullptr);
    EXPECT_TRUE(plot->theme().dark);
    clickWhereShown(view->findChild<QPushButton*>(QStringLiteral("lightOption")));
    EXPECT_FALSE(view->prefersDark());
    // The plot is looked up again, since the one found before the switch may belong to a chart
    // that has been replaced.
    EXPECT_FALSE(view->findChild<charts::ChartPlot*>(QStringLiteral("chartPlot"))->theme().dark);

    clickWhereShown(view->findChildren<QPushButton*>(QStringLiteral("chartRow"))[2]);
    EXPECT_EQ(view->selectedChart(), ReportChartType::power);
    auto* header = view->findChild<QWidget*>(QStringLiteral("headerBar"));
    // Two buttons bear this object name, one in the header and one over the chart. Each search
    // starts from its own container so that it finds the right one.
    clickWhereShown(header->findChild<QToolButton*>(QStringLiteral("fullScreenButton")));
    EXPECT_TRUE(view->isFullScreen());
    EXPECT_FALSE(header->isVisible());
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("sidebar"))->isVisible());

    // The only control left: the button at the chart's top-right corner.
    auto* area = view->findChild<QWidget*>(QStringLiteral("chartArea"));
    auto* overlay = area->findChild<QToolButton*>(QStringLiteral("fullScreenButton"));
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->toolTip(), QStringLiteral("Exit Full Screen"));
    EXPECT_EQ(overlay->geometry().top(), 16);
    // QRect::right() is left + width - 1, so a margin of 16 pixels needs one more taken off. In an
    // area 1100 pixels wide the button's right edge is at 1083.
    EXPECT_EQ(overlay->geometry().right(), area->width() - 16 - 1);
    clickWhereShown(overlay);
    EXPECT_FALSE(view->isFullScreen());
    EXPECT_TRUE(header->isVisible());
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("sidebar"))->isVisible());
    EXPECT_EQ(view->selectedChart(), ReportChartType::power);
    EXPECT_FALSE(view->prefersDark());
}

TEST_F(ReportWindow, TheChartListReadsInEitherTheme)
{
    // Each row's title and unit are written in a colour of the window's
    // theme: light on the dark theme, dark on the light one, also after a
    // switch of theme while the window is open.
    auto view = shown(true);
    // Takes the theme that should be showing and checks each label of each row against it. It
    // returns nothing because the ASSERT macros can only be used in such a function.
    const auto rowTextsRead = [&view](bool dark) {
        const auto rows = view->findChildren<QPushButton*>(QStringLiteral("chartRow"));
        // Without rows the loops would check nothing and the test would pass.
        ASSERT_FALSE(rows.isEmpty());
        for (QPushButton* row : rows) {
            for (QLabel* text : row->findChildren<QLabel*>()) {
                // The colour is read through the label's own foreground role, so it is the one the
                // label draws with. Lightness runs from 0 to 255: a near-white text lies above 128
                // and fits the dark theme, a near-black one lies below and fits the light theme.
                const int lightness = text->palette().color(text->foregroundRole()).lightness();
                EXPECT_EQ(lightness > 128, dark) << text->text().toStdString() << " on the "
                                                 << (dark ? "dark" : "light") << " theme: lightness " << lightness;
            }
        }
    };
    rowTextsRead(true);
    clickWhereShown(view->findChild<QPushButton*>(QStringLiteral("lightOption")));
    rowTextsRead(false);
    clickWhereShown(view->findChild<QPushButton*>(QStringLiteral("darkOption")));
    rowTextsRead(true);
}

TEST_F(ReportWindow, TheDividersStayFaintInTheThemeTheWindowShows)
{
    // Each divider is drawn in the quaternary text colour of the theme it
    // shows in, over its background: after the window's own choice of theme,
    // and after qt6ct switches the desktop's colour scheme (setting its
    // palette on every widget).
    auto view = shown();
    const auto dividersFaint = [&view](const char* when) {
        int dividers = 0;
        // A QLabel is a QFrame too, so this search finds many widgets that are no dividers. The
        // test of the frame's shape below keeps only horizontal and vertical lines.
        for (QFrame* line : view->findChildren<QFrame*>()) {
            if (!line->isVisibleTo(view.get()) ||
                (line->frameShape() != QFrame::HLine && line->frameShape() != QFrame::VLine)) {
                continue;
            }
            ++dividers;
            // The text colour is laid over the background first, because what can be read back
            // from the drawing is the mixed colour and not the translucent one.
            const QColor expected =
                over(ui::TextStyle::quaternary().resolved(line), line->palette().color(QPalette::Window));
            const std::optional<QColor> ink = drawnInk(*line);
            // A line that draws nothing gives no ink and fails here like one in the wrong colour.
            // The colours need only be nearly the same, which leaves room for rounding when they
            // are mixed.
            EXPECT_TRUE(ink && nearlySameColour(*ink, expected))
                << when << ": a divider draws " << (ink ? ink->name().toStdString() : "nothing") << ", not "
                << expected.name().toStdString();
        }
        // Keeps the check from passing merely because no divider was found.
        EXPECT_GE(dividers, 2) << when;
    };
    dividersFaint("light");
    clickWhereShown(view->findChild<QPushButton*>(QStringLiteral("darkOption")));
    ASSERT_EQ(ui::appearanceOf(view.get()), ui::Appearance::dark);
    dividersFaint("the window's own dark theme");
    clickWhereShown(view->findChild<QPushButton*>(QStringLiteral("lightOption")));
    dividersFaint("the window's own light theme");
    // The desktop is switched after the window's own choices have been tried. The window stands on
    // its light theme at this point, so the dark appearance asserted below can only come from the
    // new palette.
    const DesktopColours desktop({"qt6ct's colour scheme", switchSchemeAsQt6ct});
    desktop.switchToDark();
    ASSERT_EQ(ui::appearanceOf(view.get()), ui::Appearance::dark);
    dividersFaint("qt6ct's dark colour scheme");
}

// Switches the theme six times and counts the button groups that remain. A rebuild that dropped
// only the buttons would leave its group as a child of the window, one more for each switch.
TEST_F(ReportWindow, HeaderRebuildsLeaveNoButtonGroupBehind)
{
    auto view = shown();
    // Even presses choose dark and odd ones light, so each press is a real change and the last
    // one, number 5, ends on light.
    for (int press = 0; press < 6; ++press) {
        clickWhereShown(view->findChild<QPushButton*>(press % 2 == 0 ? QStringLiteral("darkOption")
                                                                     : QStringLiteral("lightOption")));
    }
    EXPECT_FALSE(view->prefersDark());
    // Objects given to deleteLater() go only when their deferred delete event is delivered, which
    // processEvents() does not see to. Without this line, groups already on their way out would
    // still be counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->findChildren<QButtonGroup*>().size(), 1);
}

// Most catalogue names are longer than the sidebar's column.
TEST_F(ReportWindow, LongFactValuesAreCutWithAnEllipsisAndShownWholeAsATooltip)
{
    const QString name = QStringLiteral("iMac 24-Inch (M4, 10 CPU/10 GPU)");
    // Set before the view is made, so that the sidebar is built with the long name.
    catalogueRow = MacModelEntry{.name = name};
    auto view = shown();
    const QList<QLabel*> facts = view->findChildren<QLabel*>(QStringLiteral("factValue"));
    ASSERT_EQ(facts.size(), 3);
    QLabel* machine = facts[0];
    EXPECT_TRUE(machine->text().endsWith(QStringLiteral("…"))) << machine->text().toStdString();
    // Taking off the last character removes the ellipsis. What remains must be the beginning of
    // the name, as "iMac 24-In" would be for "iMac 24-In…".
    EXPECT_TRUE(name.startsWith(machine->text().chopped(1)));
    EXPECT_EQ(machine->toolTip(), name);
    EXPECT_GE(machine->contentsRect().width(), machine->fontMetrics().horizontalAdvance(machine->text()))
        << "the shown text fits its label";
    auto* sidebar = view->findChild<QWidget*>(QStringLiteral("sidebar"));
    // The label's right edge is mapped into the sidebar and must stay 12 pixels clear of the
    // sidebar's own. A label wide enough for its text could still reach past the column.
    EXPECT_LE(machine->mapTo(sidebar, QPoint(machine->width(), 0)).x(), sidebar->width() - 12) << "inside the column";
    EXPECT_EQ(facts[2]->text(), QStringLiteral("2 min"));
    EXPECT_TRUE(facts[2]->toolTip().isEmpty()) << "a value that fits needs no tip";
}

namespace {

// The legend's faults a user would see: a text drawn beyond its label or
// outside the legend, a legend over the chart or the footer, entries over
// each other. Gives the whole texts of the labels cut with "…".
QStringList checkLegend(const ReportChartView& chart, const std::string& what)
{
    auto* legend = chart.findChild<QWidget*>(QStringLiteral("chartLegend"));
    auto* footer = chart.findChild<QWidget*>(QStringLiteral("chartFooter"));
    // This function returns a value, so it cannot use ASSERT. It records the failure and leaves
    // before the null pointers are used.
    if (legend == nullptr || footer == nullptr) {
        ADD_FAILURE() << what << ": no legend or footer";
        return {};
    }
    // The legend may be nested deeper than the plot and the footer, so its rectangle is mapped
    // into the chart before it is compared with theirs.
    const QRect legendArea(legend->mapTo(&chart, QPoint(0, 0)), legend->size());
    EXPECT_TRUE(chart.rect().contains(legendArea)) << what;
    EXPECT_GE(legendArea.top(), chart.plot()->geometry().bottom()) << what << ": over the chart";
    EXPECT_LE(legendArea.bottom(), footer->geometry().top()) << what << ": over the footer";

    QStringList cut;
    for (const QLabel* label : legend->findChildren<QLabel*>()) {
        const std::string text = what + ": " + label->text().toStdString();
        EXPECT_TRUE(label->isVisibleTo(chart.window())) << text;
        const QRect area(label->mapTo(legend, QPoint(0, 0)), label->size());
        EXPECT_TRUE(legend->rect().contains(area)) << text << " lies outside the legend";
        // A label narrower than its text would clip it without any sign, so the width is measured
        // in the label's own font.
        EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
            << text << " is clipped";
        EXPECT_GE(label->contentsRect().height(), label->fontMetrics().height()) << text;
        if (label->text().endsWith(QStringLiteral("…"))) {
            // The tool tip holds the whole text, and this is what the caller gets. It can thus
            // tell which readings were cut, not only how many.
            cut << label->toolTip();
            EXPECT_TRUE(label->toolTip().startsWith(label->text().chopped(1))) << text;
        } else {
            EXPECT_TRUE(label->toolTip().isEmpty()) << text << ": a whole text needs no tip";
        }
    }
    const QList<QWidget*> entries = legend->findChildren<QWidget*>(QStringLiteral("legendEntry"));
    EXPECT_FALSE(entries.isEmpty()) << what;
    // Compares each pair once: three entries give 0 with 1, 0 with 2 and 1 with 2.
    for (qsizetype first = 0; first < entries.size(); ++first) {
        for (qsizetype second = first + 1; second < entries.size(); ++second) {
            EXPECT_FALSE(entries[first]->geometry().intersects(entries[second]->geometry()))
                << what << ": entries " << first << " and " << second << " overlap";
        }
    }
    return cut;
}

}  // namespace

// The window at its smallest, in either theme: every text of every chart's
// legend is drawn whole inside the legend, or cut with "…" and whole in its
// tool tip. Only a reading longer than any machine gives (from an edited
// file) is cut.
TEST_F(ReportWindow, EveryLegendTextFitsAtTheSmallestWindowInEitherTheme)
{
    // Made by the legend's own formatter, so the text expected in the tool tip follows any change
    // in how values are written.
    const QString huge = ReportLegend::valueText(ReportChartType::power, 1e300);
    // The ordinary report has to come first. The absurd reading is put into the shared data and is
    // not taken out again, so the other order would leave no ordinary case.
    for (const bool absurd : {false, true}) {
        if (absurd) {
            // One sample is enough to spoil the average as well: 1e300 spread over 120 samples is
            // still about 8e297.
            data.samples.front().cpuPowerWatts = 1e300;
        }
        for (const bool dark : {false, true}) {
            auto view = make(dark);
            view->resize(view->minimumSize());
            view->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
            // The legend is tested at this exact size. If the minimum grew, the test would become
            // easier without anyone noticing, so it stops here instead.
            ASSERT_EQ(view->size(), QSize(900, 600));
            const std::vector<ReportChartType> charts = ReportSidebar::availableCharts(data);
            // Each chart type must be on offer, as a type missing from the list would leave its
            // legend unchecked. The position in this list is also used as the index of the row to
            // click.
            ASSERT_EQ(charts.size(), ReportChartTypes::allCases.size());
            for (std::size_t index = 0; index < charts.size(); ++index) {
                const std::string what = ReportChartTypes::rawValue(charts[index]).toStdString() +
                                         (dark ? " dark" : " light") + (absurd ? " with an absurd reading" : "");
                clickWhereShown(view->findChildren<QPushButton*>(QStringLiteral("chartRow"))[qsizetype(index)]);
                ASSERT_EQ(view->selectedChart(), charts[index]) << what;
                QCoreApplication::processEvents();
                auto* chart = view->findChild<ReportChartView*>(QStringLiteral("reportChart"));
                ASSERT_NE(chart, nullptr) << what;
                const QStringList cut = checkLegend(*chart, what);
                if (absurd && charts[index] == ReportChartType::power) {
                    // The CPU's and the package's maximum and average.
                    EXPECT_EQ(cut.size(), 4) << what;
                    // The longest text is the CPU's maximum, which is the absurd reading itself,
                    // so it must be among those cut.
                    EXPECT_TRUE(cut.contains(huge)) << what;
                } else {
                    EXPECT_EQ(cut, QStringList()) << what;
                }
            }
        }
    }
}

// A long report's window shows at once; each chart comes when it is made,
// off the GUI thread, and is kept for the next time it is selected.
TEST_F(ReportWindow, ALongReportShowsAtOnceAndEachChartOnceMade)
{
    std::vector<MetricSample> samples;
    // Exactly as many samples as backgroundChartSamples, so the limit itself is tested: at this
    // count the chart is already made in the background.
    for (int second = 1; second <= int(ReportView::backgroundChartSamples); ++second) {
        samples.push_back(fullSample(second));
    }
    data = report(samples, double(samples.size()));
    const auto chart = [](const ReportView& view) {
        return view.findChild<ReportChartView*>(QStringLiteral("reportChart"));
    };
    auto view = make();
    // No event has been handled since the view was made, so a chart found here could only have
    // been made within the constructor's own call.
    EXPECT_EQ(chart(*view), nullptr) << "the chart is made in the background";
    EXPECT_EQ(texts(*view, "factValue").size(), 3) << "the sidebar is there";
    view->show();
    waitUntil([&] { return chart(*view) != nullptr; });
    EXPECT_EQ(chart(*view)->type(), ReportChartType::frequency);

    QCoreApplication::processEvents();
    {
        // Every thread of the windows' pool held, so the Load chart cannot be
        // made before the click's own events have been handled; the window
        // still paints, as Qt draws with a pool of its own.
        QThreadPool& pool = ui::workPool();
        QSemaphore release;
        // One waiting task for each thread the pool may use. With fewer, a free thread could
        // finish the Load chart while the click is still being handled, and the check for no chart
        // would fail now and then.
        for (int thread = 0; thread < pool.maxThreadCount(); ++thread) {
            pool.start([&release] { release.acquire(); });
        }
        clickWhereShown(view->findChildren<QPushButton*>(QStringLiteral("chartRow"))[4]);
        EXPECT_EQ(chart(*view), nullptr) << "the Load chart is made in the background";
        // One permit for each waiting task, which lets them all end and frees the pool for the
        // Load chart queued behind them.
        release.release(pool.maxThreadCount());
    }
    waitUntil([&] { return chart(*view) != nullptr; });
    EXPECT_EQ(chart(*view)->type(), ReportChartType::load);
    QCoreApplication::processEvents();
    clickWhereShown(view->findChildren<QPushButton*>(QStringLiteral("chartRow"))[0]);
    // There is no wait before this check: the Frequency chart was made earlier and must be back
    // when the click has been handled.
    ASSERT_NE(chart(*view), nullptr) << "made before: shown at once";
    EXPECT_EQ(chart(*view)->type(), ReportChartType::frequency);

    // A window closed while its chart is being made drops the chart.
    auto closed = make();
    closed.reset();
    // Lets the work for the closed window run to its end. The events handled next then deliver
    // whatever it left for the GUI thread, at a time when the view is already gone.
    ui::workPool().waitForDone();
    QCoreApplication::processEvents();
}

// The header shows whole transition entries, as many as fit, and counts the rest.
TEST_F(ReportWindow, TransitionListShowsWholeEntriesAndCountsTheRest)
{
    const QStringList states{"Stable", "Reduced", "Throttling", "Critical"};
    // From a few entries that must all fit to far more than one line can hold.
    for (const int transitions : {2, 8, 40, 600}) {
        std::vector<MetricSample> samples;
        for (int index = 0; index < transitions; ++index) {
            // Samples lie 3 seconds apart, from second 1. For 600 entries the last is at 599 * 3 +
            // 1 = 1798, still within the report's 1800 seconds.
            samples.push_back(fullSample(index * 3 + 1));
            // Going round the four states makes each sample differ from the one before it, so the
            // number of entries equals the number of samples.
            samples.back().thermalState = states[index % 4];
        }
        data = report(samples, 1800);
        auto view = shown();
        auto* header = view->findChild<QWidget*>(QStringLiteral("chartHeader"));
        ASSERT_NE(header, nullptr);
        QStringList visible;
        for (const QLabel* label : header->findChildren<QLabel*>(QStringLiteral("transitionLabel"))) {
            // Entries that do not fit are there but hidden, so they are passed over; those that
            // show must have their full width and end within the header.
            if (!label->isVisibleTo(header)) {
                continue;
            }
            visible << label->text();
            EXPECT_GE(label->width(), label->sizeHint().width()) << "cut: " << label->text().toStdString();
            EXPECT_LE(label->mapTo(header, QPoint(label->width(), 0)).x(), header->width()) << transitions;
        }
        ASSERT_FALSE(visible.isEmpty()) << transitions;
        for (qsizetype index = 0; index < visible.size(); ++index) {
            // The entries shown must be the first ones without a gap. Entry 1, for example, has to
            // be the change to Reduced at second 4.
            EXPECT_EQ(visible[index],
                      ThermalTimeline::transitionLabel(std::size_t(index), {double(index * 3 + 1), states[index % 4]}))
                << index;
        }
        auto* more = header->findChild<QLabel*>(QStringLiteral("moreTransitions"));
        EXPECT_NE(more, nullptr) << "no count of the entries left out";
        if (more == nullptr) {
            // Goes on with the next count of transitions, so one missing label does not hide the
            // results of the others.
            continue;
        }
        if (visible.size() == transitions) {
            EXPECT_FALSE(more->isVisibleTo(header)) << transitions;
        } else {
            EXPECT_TRUE(more->isVisibleTo(header)) << transitions;
            // With 40 transitions and 5 of them shown, for example, the text must be "+35 more".
            EXPECT_EQ(more->text(), QStringLiteral("+%1 more").arg(transitions - visible.size()));
            EXPECT_LE(more->mapTo(header, QPoint(more->width(), 0)).x(), header->width());
        }
        if (transitions == 2) {
            EXPECT_EQ(visible.size(), transitions) << "a few transitions are all shown";
        }
    }
}

// The time axis at the window's default size: no two labels run together,
// the first and the last are written, and the last one fits the chart (a
// label crossing the chart's edge is not drawn at all).
TEST_F(ReportWindow, TimeLabelsKeepApartAndTheLastOneShows)
{
    for (const int seconds : {1320, 1500, 1800, 3600}) {
        std::vector<MetricSample> samples;
        // A sample every 10 seconds is enough, because the length of the axis comes from the
        // duration passed to report() below.
        for (int second = 1; second <= seconds; second += 10) {
            samples.push_back(fullSample(second));
        }
        data = report(samples, seconds);
        auto view = shown();
        for (const ReportChartType type : {ReportChartType::frequency, ReportChartType::load}) {
            clickWhereShown(
                view->findChildren<QPushButton*>(QStringLiteral("chartRow"))[type == ReportChartType::load ? 4 : 0]);
            auto* plot = view->findChild<charts::ChartPlot*>(QStringLiteral("chartPlot"));
            ASSERT_NE(plot, nullptr);
            // Draws at once instead of in a later event. The ticks, their labels and the pixel
            // positions read below are then those of the current size and chart.
            plot->replot(QCustomPlot::rpImmediateRefresh);
            const QCPAxis* axis = plot->keyAxis();
            const QFontMetricsF metrics(axis->tickLabelFont());
            std::vector<std::pair<double, double>> spans;
            QStringList written;
            const QVector<double> ticks = axis->tickVector();
            const QVector<QString> labels = axis->tickVectorLabels();
            ASSERT_EQ(labels.size(), ticks.size());
            for (qsizetype index = 0; index < ticks.size(); ++index) {
                const QString& label = labels[index];
                // A mark can stand without a text. Such marks count as ticks but take up no room,
                // so they get no span.
                if (!label.isEmpty()) {
                    // A label is centred on its mark, so half its width to either side gives the
                    // pixels it covers. A label 30 wide at pixel 200 covers 185 to 215.
                    const double centre = axis->coordToPixel(ticks[index]);
                    const double half = metrics.horizontalAdvance(label) / 2;
                    spans.emplace_back(centre - half, centre + half);
                    written << label;
                }
            }
            const std::string what = std::to_string(seconds) + " s " + ReportChartTypes::rawValue(type).toStdString();
            ASSERT_GE(written.size(), 2) << what;
            EXPECT_EQ(written.front(), QStringLiteral("0")) << what;
            EXPECT_EQ(written.back(), ElapsedAxis::formatElapsed(ticks.back())) << what;
            EXPECT_GE(ticks.back(), seconds) << what;
            // Leaving out a text must not remove its mark, so the number of ticks is compared with
            // what the axis rule gives for this report.
            EXPECT_EQ(ticks.size(), qsizetype(ElapsedAxis::ticks(data).size())) << "every mark stays";
            for (std::size_t index = 1; index < spans.size(); ++index) {
                // More than 2 pixels must lie between a label and the one before it: if one ends
                // at 215, the next has to begin after 217.
                EXPECT_GT(spans[index].first, spans[index - 1].second + 2) << what << " label " << index;
            }
            EXPECT_LE(spans.back().second, plot->width() - 1) << what << ": the last label is cut off";
            EXPECT_GE(spans.front().first, 0) << what;
        }
    }
}

// Uses click() directly, as the view is never shown. The first click is cancelled by the panel and
// still shows the suggested name, which is built from the report's two minutes and the fixed
// clock; the second writes the file.
TEST_F(ReportWindow, CSVExportWritesThroughTheSavePanelAndIgnoresCancel)
{
    auto view = make();
    view->findChild<QPushButton*>(QStringLiteral("csvButton"))->click();  // cancelled
    EXPECT_EQ(savePanel.runs, 1);
    EXPECT_EQ(savePanel.lastRequest.suggestedFileName, QStringLiteral("Kelvane_StressTest_2min_20260102_030405.csv"));
    const fs::path target = folder.path() / "report.csv";
    savePanel.answer = QString::fromStdString(target.string());
    view->findChild<QPushButton*>(QStringLiteral("csvButton"))->click();
    EXPECT_TRUE(fs::exists(target));
    // Only a rough lower bound, which tells a table of 120 samples from an empty file or a lone
    // header line.
    EXPECT_GT(fs::file_size(target), 1000u);
}

// Cancels one export to see the suggested name and type, then writes a real file. That file is
// examined twice: as raw bytes for its structure, and through pdfinfo and pdftotext, which read it
// independently of the code that wrote it.
TEST_F(ReportWindow, PDFIsOneVectorPageWithTheChartsTexts)
{
    auto view = make(true);
    view->selectChart(ReportChartType::thermal);
    view->findChild<QPushButton*>(QStringLiteral("pdfButton"))->click();  // cancelled: nothing written
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Kelvane_Thermal_State_\\d{8}_\\d{6}\\.pdf$"))
                    .match(savePanel.lastRequest.suggestedFileName)
                    .hasMatch())
        << savePanel.lastRequest.suggestedFileName.toStdString();
    EXPECT_EQ(savePanel.lastRequest.suggestedFileName, QStringLiteral("Kelvane_Thermal_State_20260102_030405.pdf"));
    EXPECT_EQ(savePanel.lastRequest.allowedContentTypes,
              std::vector<platform::ContentType>{platform::ContentType::pdf});
    // A cancelled export must not leave even an empty or temporary file in the folder.
    EXPECT_TRUE(fs::is_empty(folder.path()));

    view->selectChart(ReportChartType::frequency);
    const fs::path target = folder.path() / "chart.pdf";
    savePanel.answer = QString::fromStdString(target.string());
    view->findChild<QPushButton*>(QStringLiteral("pdfButton"))->click();
    ASSERT_TRUE(fs::exists(target));
    std::ifstream stream(target, std::ios::binary);
    const QByteArray bytes = QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(stream), {}));
    EXPECT_TRUE(bytes.contains("/MediaBox [0 0 1320.000000 540.000000]"));
    // The character after "/Page" is part of each pattern, so that the page tree, whose type is
    // "/Pages", is not counted. The writer may put any of these characters there, hence the sum.
    EXPECT_EQ(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page/") +
                  bytes.count("/Type /Page>") + bytes.count("/Type /Page "),
              1)
        << "one page object";
    EXPECT_FALSE(bytes.contains("/Subtype /Image")) << "drawn as vectors, not as a picture";
    const QString info = run(QStringLiteral("pdfinfo"), {QString::fromStdString(target.string())});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+1320 x 540 pts"))))
        << info.toStdString();
    // The dash makes pdftotext write to standard output, which is what run() returns.
    const QString text =
        run(QStringLiteral("pdftotext"), {QString::fromStdString(target.string()), QStringLiteral("-")});
    // The text is split at white space and only pieces that are exactly "0" are counted, so the
    // zeros in "0:30" or "2.40" do not matter.
    EXPECT_EQ(text.split(QRegularExpression(QStringLiteral("\\s+"))).count(QStringLiteral("0")), 2)
        << "the value axis's 0 and the time axis's first label";
    for (const char* expected : {"Frequency", "GHz", "0:30", "1:00", "2:00", "E-Cores", "P-Cores", "max", "2.40 GHz",
                                 "Reduced (1:00)", "Kelvane by Orvenna", "M2 Max"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    }
}

// Goes through cancelled and failed exports of both kinds in one window. A cancelled one must
// leave neither an alert nor a log line, a failed one exactly one of each.
TEST_F(ReportWindow, AnExportThatCannotBeWrittenSaysWhyAndACancelledOneSaysNothing)
{
    auto view = shown();
    auto* pdf = view->findChild<QPushButton*>(QStringLiteral("pdfButton"));
    auto* csv = view->findChild<QPushButton*>(QStringLiteral("csvButton"));
    struct Row {
        const char* what;
        QPushButton* button;
        // The panel's answer: no value stands for a cancelled panel.
        std::optional<QString> chosen;
        const char* title;   // of the alert; none when nothing is to be said
        const char* reason;  // in the alert's detail: "" for whatever the system says
    };
    // The folder "missing" is never made, so writing there fails for want of the folder. The check
    // at the end makes sure that no export creates it.
    const QString missing = QString::fromStdString((folder.path() / "missing" / "report").string());
    const Row rows[] = {
        {"a cancelled PDF", pdf, std::nullopt, nullptr, nullptr},
        {"a cancelled CSV", csv, std::nullopt, nullptr, nullptr},
        {"a PDF where no one may write", pdf, QStringLiteral("/proc/report.pdf"), "The PDF could not be saved.", ""},
        {"a CSV where no one may write", csv, QStringLiteral("/proc/report.csv"), "The CSV file could not be saved.",
         ""},
        {"a PDF in a folder that is not there", pdf, missing + QStringLiteral(".pdf"), "The PDF could not be saved.",
         "No such file or directory"},
        {"a CSV in a folder that is not there", csv, missing + QStringLiteral(".csv"),
         "The CSV file could not be saved.", "No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        savePanel.answer = row.chosen;
        // Counted afresh for each row, because the log keeps the lines of the exports before it.
        const qsizetype linesBefore = log.lines().size();
        clickWhereShown(row.button);
        const std::optional<QStringList> alert = dismissFailureAlert(*view);
        if (row.title == nullptr) {
            EXPECT_EQ(alert, std::nullopt);
            EXPECT_EQ(log.lines().size(), linesBefore);
            continue;
        }
        // Has to stop the test, since the alert's texts are read right after it.
        ASSERT_TRUE(alert.has_value()) << "a failed export looks like a saved one";
        EXPECT_EQ(alert->at(0), QString::fromUtf8(row.title));
        // Splits the chosen path as the alert words it: "/proc/report.pdf" must appear as
        // "report.pdf in /proc:" with the reason on the next line.
        const QFileInfo chosen(*row.chosen);
        EXPECT_TRUE(
            alert->at(1).startsWith(chosen.fileName() + QStringLiteral(" in ") + chosen.path() + QStringLiteral(":\n")))
            << alert->at(1).toStdString();
        const QString reason = alert->at(1).section(QLatin1Char('\n'), 1);
        EXPECT_FALSE(reason.isEmpty()) << "the reason is said";
        // An empty expected reason is contained in any text, so for those rows only the check
        // before this one, that some reason is given, has any force.
        EXPECT_TRUE(reason.contains(QString::fromUtf8(row.reason))) << reason.toStdString();
        ASSERT_EQ(log.lines().size(), linesBefore + 1);
        EXPECT_TRUE(log.lines().back().contains(*row.chosen)) << log.lines().back().toStdString();
        EXPECT_FALSE(QFileInfo::exists(*row.chosen));
    }
    EXPECT_FALSE(fs::exists(folder.path() / "missing"));
}

// Exports twice to the same files on a small disk, once with room and once without. The second
// attempt has to fail with an alert, keep the earlier files byte for byte and leave nothing else
// behind.
TEST_F(ReportWindow, ExportsOnAFullDiskLeaveTheEarlierFilesWholeAndSaySo)
{
    FullFileSystem disk(std::size_t{1024} * 1024);
    // Such a disk cannot be set up everywhere, so the test is skipped with the reason instead of
    // failing.
    if (!disk.available()) {
        GTEST_SKIP() << disk.problem();
    }
    auto view = shown();
    auto* pdf = view->findChild<QPushButton*>(QStringLiteral("pdfButton"));
    auto* csv = view->findChild<QPushButton*>(QStringLiteral("csvButton"));
    const fs::path pdfFile = disk.path() / "report.pdf";
    const fs::path csvFile = disk.path() / "report.csv";
    // The earlier exports, made while there was room.
    for (const auto& [button, file] : {std::pair{pdf, pdfFile}, std::pair{csv, csvFile}}) {
        savePanel.answer = QString::fromStdString(file.string());
        clickWhereShown(button);
        // Checks that these exports did succeed; otherwise there would be no earlier file to
        // protect.
        EXPECT_EQ(dismissFailureAlert(*view), std::nullopt);
    }
    const std::string earlierPdf = readFile(pdfFile);
    const std::string earlierCsv = readFile(csvFile);
    ASSERT_TRUE(earlierPdf.starts_with("%PDF-"));
    ASSERT_FALSE(earlierCsv.empty());

    // Four KiB left: each new file would need more.
    ASSERT_TRUE(disk.fill(4096));
    // Another chart makes the new PDF differ from the earlier one. If the chart stayed the same,
    // equal bytes at the end could also come from a file that had been written again.
    view->selectChart(ReportChartType::power);
    for (const auto& [button, file] : {std::pair{pdf, pdfFile}, std::pair{csv, csvFile}}) {
        savePanel.answer = QString::fromStdString(file.string());
        clickWhereShown(button);
        const std::optional<QStringList> alert = dismissFailureAlert(*view);
        ASSERT_TRUE(alert.has_value()) << file << ": the full disk looks like a saved file";
        EXPECT_TRUE(alert->at(1).contains(QStringLiteral("No space left on device"))) << alert->at(1).toStdString();
        EXPECT_TRUE(log.lines().back().contains(QStringLiteral("No space left on device")));
    }
    // Compared inside EXPECT_TRUE so that a failure prints the file's size and not the whole
    // content of both files.
    EXPECT_TRUE(readFile(pdfFile) == earlierPdf) << "the PDF now has " << fs::file_size(pdfFile) << " bytes";
    EXPECT_TRUE(readFile(csvFile) == earlierCsv) << "the CSV now has " << fs::file_size(csvFile) << " bytes";
    EXPECT_EQ(disk.names(), (std::set<std::string>{"report.csv", "report.pdf"})) << "no temporary left";
}

TEST_F(ReportWindow, ThePDFIsWrittenThroughLinksKeepsPermissionsAndReportsAFullDisk)
{
    // Four KiB left, as where a PDF writer once wrote only those and called it done.
    const ReportPDF::Page page = ReportPDF::draw(ReportChartType::power, data, catalogueRow, false);
    // The page is drawn once beforehand, so each call only writes it. ReportPDF::write gives back
    // a problem when it fails and nothing when it succeeds, hence the negation: the shared checks
    // expect true for success. The last argument is the room left on the disk, in bytes.
    expectAChosenFileExport(
        [&](const fs::path& path) { return !ReportPDF::write(QString::fromStdString(path.string()), page); }, 4096);
}
