// The sensor report screen: the presenter's control precedence and progress
// as tables, the upload session, and the widget's wiring on the offscreen
// platform (Return, the dump shown once the probe is done, a minimised window
// that keeps measuring and a closed one that cancels, and Quit).

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>

#include "diagnostics/SensorReportView.h"
#include "../session/AppModelRig.h"
#include "WidgetApplication.h"
#include "QStringPrinter.h"

namespace {

using Phase = SensorProbe::Phase;
using State = SensorProbe::State;
using Kind = SensorReportControl::Kind;
using namespace std::chrono_literals;

// Without a report the probe's state chooses between start and cancel. With one, the upload's
// state and result choose between send, sent and retry. The rows pair inputs that could compete,
// to fix which one wins.
TEST(SensorReportPresenterControl, PrecedenceTable)
{
    const struct {
        bool report;
        State probe;
        bool sending;
        // Empty means that no upload has finished, true that the last one succeeded and false that
        // it failed. The last row has false while sending, which keeps the Retry button but
        // disables it.
        std::optional<bool> result;
        // A running stress test blocks only the start button. The rows for cancel and send also
        // set it and still expect an enabled button.
        bool testBusy;
        Kind kind;
        const char* title;
        bool enabled;
        const char* help;
        // Tells whether Return may trigger the button. It is false for Cancel, so a stray key
        // press cannot end a measurement.
        bool isDefault;
    } rows[] = {
        {false, State::ready(), false, {}, false, Kind::startButton, "Start Measurement", true, "", true},
        {false,
         State::done(),
         false,
         {},
         true,
         Kind::startButton,
         "Start Measurement",
         false,
         "Stop the stress test first.",
         true},
        {false, State::cancelled(), false, {}, false, Kind::startButton, "Start Measurement", true, "", true},
        {false, State::authorizing(), false, {}, true, Kind::cancelButton, "Cancel", true, "", false},
        {false, State::measuring(Phase::gpu, 3), false, {}, false, Kind::cancelButton, "Cancel", true, "", false},
        {true, State::done(), false, {}, true, Kind::sendButton, "Send Report", true, "", true},
        {true, State::done(), true, {}, false, Kind::sendButton, "Sending…", false, "", true},
        {true, State::done(), false, true, false, Kind::sentText, "", true, "", false},
        {true, State::done(), false, false, false, Kind::retryButton, "Retry", true, "", true},
        {true, State::done(), true, false, false, Kind::retryButton, "Retry", false, "", true},
    };
    for (const auto& row : rows) {
        const SensorReportControl c =
            SensorReportPresenter::control(row.report, row.probe, row.sending, row.result, row.testBusy);
        SCOPED_TRACE(row.title);
        EXPECT_EQ(c.kind, row.kind);
        EXPECT_EQ(c.buttonTitle, QString::fromUtf8(row.title));
        EXPECT_EQ(c.buttonEnabled, row.enabled);
        EXPECT_EQ(c.helpText, QString::fromUtf8(row.help));
        EXPECT_EQ(c.isDefaultAction, row.isDefault);
    }
    EXPECT_EQ(SensorReportPresenter::control(true, State::done(), false, true, false).statusText,
              QStringLiteral("Thank you! The report has been sent."));
    const auto failed = SensorReportPresenter::control(true, State::done(), false, false, false);
    EXPECT_EQ(failed.statusText, QStringLiteral("Sending failed. Try again later."));
    EXPECT_TRUE(failed.statusIsFailure);
}

TEST(SensorReportPresenterProgress, BarAndPhaseLine)
{
    // The elapsed seconds run over all phases and do not restart with each one. With 12 s of cpu
    // left, 5 s of idle and 20 - 12 = 8 s of cpu have passed, which gives 13. With 1 s of gpu left
    // it is 5 + 20 + 19 = 44.
    const struct {
        State state;
        SensorReportProgress::Kind kind;
        int elapsed;
        const char* line;
        // A cancelled probe shows the same introduction as a ready one, and only this note tells
        // the two apart.
        bool cancelledNote;
    } rows[] = {
        {State::ready(), SensorReportProgress::Kind::introduction, 0, "", false},
        {State::cancelled(), SensorReportProgress::Kind::introduction, 0, "", true},
        {State::authorizing(), SensorReportProgress::Kind::authorizing, 0, "", false},
        {State::measuring(Phase::idle, 5), SensorReportProgress::Kind::measuring, 0, "At rest — 5 s", false},
        {State::measuring(Phase::idle, 1), SensorReportProgress::Kind::measuring, 4, "At rest — 1 s", false},
        {State::measuring(Phase::cpu, 12), SensorReportProgress::Kind::measuring, 13, "CPU load — 12 s", false},
        {State::measuring(Phase::gpu, 1), SensorReportProgress::Kind::measuring, 44, "GPU load — 1 s", false},
    };
    for (const auto& row : rows) {
        const SensorReportProgress p = SensorReportPresenter::progress(row.state);
        EXPECT_EQ(p.kind, row.kind);
        EXPECT_EQ(p.elapsedSeconds, row.elapsed);
        EXPECT_EQ(p.phaseLine, QString::fromUtf8(row.line));
        EXPECT_EQ(p.showsCancelledNote, row.cancelledNote);
    }
    EXPECT_TRUE(SensorReportPresenter::introductionText().contains(QStringLiteral("for about 45 seconds:")));
}

TEST(SensorReportSessionTest, OneUploadAtATimeAndOnSentOnlyAfterSuccess)
{
    // The session's finish callbacks are kept here uncalled, so an upload stays open until the
    // test answers it with true or false.
    std::deque<std::function<void(bool)>> uploads;
    int sent = 0;
    // The second callback refers to the session that is still being constructed. That works
    // because it runs only later, when an upload succeeds.
    SensorReportSession session(
        [&](const QString&, std::function<void(bool)> done) { uploads.push_back(std::move(done)); },
        [&] {
            ++sent;
            // The thank-you state is already there when onSent runs.
            EXPECT_FALSE(session.isSending());
        });
    session.setReport(QStringLiteral("dump"));
    // The first report stays: a later setReport does not replace it, so the text being sent cannot
    // change between a failure and a retry.
    session.setReport(QStringLiteral("other"));
    EXPECT_EQ(session.report(), QStringLiteral("dump"));

    session.send(*session.report());
    session.send(*session.report());  // a second quick press
    EXPECT_EQ(uploads.size(), 1U);
    EXPECT_TRUE(session.isSending());
    uploads.front()(false);
    uploads.pop_front();
    // Compares the optional with false, which holds only if it contains false. An empty optional
    // would fail here, so this proves that a failure was recorded.
    EXPECT_EQ(session.sendResult(), false);
    EXPECT_EQ(sent, 0);

    session.send(*session.report());  // Retry
    // Here the optional itself is tested, so the check asks for an empty one: the retry has
    // cleared the earlier failure. After the failed upload above, this same check would not pass.
    EXPECT_FALSE(session.sendResult());
    uploads.front()(true);
    EXPECT_EQ(session.sendResult(), true);
    EXPECT_EQ(sent, 1);
}

// A web client whose requests wait until the test answers them.
class HeldWebClient final : public WebClient {
public:
    // Requests stay in their list for good, so its size counts all that were ever sent.
    // Completions leave their queue as they are answered.
    void send(const WebRequest& request, Completion completion) override
    {
        requests.push_back(request);
        completions.push_back(std::move(completion));
    }
    // Answers the oldest open request and needs one to be waiting, as front() on an empty queue is
    // undefined. The completion is taken out of the queue before it is called, so it may send
    // another request without disturbing the queue.
    void answer(int status)
    {
        auto completion = std::move(completions.front());
        completions.pop_front();
        completion(WebResponse{.statusCode = status});
    }
    std::vector<WebRequest> requests;
    std::deque<Completion> completions;
};

class SensorReportViewTest : public ::testing::Test {
protected:
    SensorReportViewTest()
    {
        // Qt allows no widget before the application object exists, so this comes first.
        ensureWidgetApplication();
        rig.webClient = &web;
        model = &rig.make();
        SensorSnapshot snapshot;
        snapshot.rawDict = QVariantMap{{QStringLiteral("is_delta"), true}};
        snapshot.source = QStringLiteral("daemon");
        // With a sample already present the probe skips authorization and its wait. The times in
        // these tests therefore count from the start of the idle phase.
        rig.worker->setSnapshot(snapshot);
    }

    // Builds the screen on the rig's virtual clock and with fake loads, and shows it, because a
    // child widget counts as visible only while its window is. The callbacks point to the fixture,
    // so a view must not outlive it; each test holds its view in a local variable.
    std::unique_ptr<SensorReportView> makeView(
        bool showsQuit, std::function<void()> onSent = [] {})
    {
        auto view = std::make_unique<SensorReportView>(
            *model, model->telemetry(), model->tests(), showsQuit, std::move(onSent),
            SensorReportView::Context{.probe = {.scheduler = &rig.scheduler,
                                                .makeLoad = [] { return std::make_unique<FakeStressLoad>(); },
                                                .log = [this](const QString& line) { rig.logLines.append(line); }},
                                      .dump = {.ioRegistry = &rig.registry, .clock = &rig.scheduler.clock()},
                                      .log = [this](const QString& line) { rig.logLines.append(line); },
                                      .quit = [this] { ++quits; }});
        view->resize(620, 560);
        view->show();
        return view;
    }

    // Return as the focused child gets it: unhandled, it reaches the screen.
    void pressReturn(SensorReportView& view)
    {
        // On page 3, the report, the text field is the one that gets the key. The cast gives both
        // branches of the conditional one pointer type, as neither widget class converts to the
        // other.
        QWidget* target = view.contentPage() == 3 ? static_cast<QWidget*>(view.reportText()) : &view;
        QTest::keyClick(target, Qt::Key_Return);
    }

    AppModelRig rig;
    HeldWebClient web;
    AppModel* model = nullptr;
    int quits = 0;
};

TEST_F(SensorReportViewTest, ReturnStartsMeasuresShowsTheDumpAndSends)
{
    auto view = makeView(false);
    EXPECT_EQ(view->quitButton(), nullptr);
    EXPECT_EQ(view->actionButton()->text(), QStringLiteral("Start Measurement"));
    EXPECT_EQ(view->contentPage(), 0);
    // Checked before the first run so that the note can be tied to a cancel, and not merely to the
    // introduction page.
    EXPECT_FALSE(view->cancelledLabel()->isVisible());

    pressReturn(*view);
    rig.scheduler.runPending();
    EXPECT_EQ(view->actionButton()->text(), QStringLiteral("Cancel"));
    // The idle phase takes 5 s and 8 s fall into the cpu phase, so the bar stands at 13 and 20 - 8
    // = 12 s are left.
    rig.scheduler.advance(5s + 8s);
    EXPECT_EQ(view->contentPage(), 2);
    EXPECT_EQ(view->progressBar()->value(), 13);
    EXPECT_EQ(view->phaseLabel()->text(), QStringLiteral("CPU load — 12 s"));
    pressReturn(*view);  // "Cancel" has no key
    EXPECT_TRUE(view->probe().state().isUnderWay());

    // Makes 53 s in all, past the 45 s a run takes, so the probe is done and the page has changed
    // to the report.
    rig.scheduler.advance(40s);
    EXPECT_EQ(view->contentPage(), 3);
    const QString dump = view->reportText()->toPlainText();
    EXPECT_TRUE(dump.startsWith(QStringLiteral("=== Kelvane Full Sensor Dump ===")));
    EXPECT_TRUE(dump.contains(QStringLiteral("powermetrics: daemon")));
    // Exactly one line, so the dump was made once for the whole run.
    EXPECT_EQ(rig.linesStartingWith(QStringLiteral("SensorDump: report of ")).size(), 1);
    EXPECT_EQ(view->actionButton()->text(), QStringLiteral("Send Report"));

    // Two presses in a row must lead to a single request, because the first one puts the button
    // into its disabled sending state.
    pressReturn(*view);
    pressReturn(*view);
    ASSERT_EQ(web.requests.size(), 1U);
    EXPECT_EQ(view->actionButton()->text(), QStringLiteral("Sending…"));
    EXPECT_FALSE(view->actionButton()->isEnabled());
    // A completed request with status 500 counts as a failure, so the screen goes by the status
    // and not just by having an answer.
    web.answer(500);
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("Sending failed. Try again later."));
    EXPECT_EQ(view->actionButton()->text(), QStringLiteral("Retry"));
    pressReturn(*view);
    ASSERT_EQ(web.requests.size(), 2U);
    web.answer(200);
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("Thank you! The report has been sent."));
    // After success the button is hidden and only the thank-you text is left, so the same report
    // cannot be sent twice from here.
    EXPECT_FALSE(view->actionButton()->isVisible());
}

TEST_F(SensorReportViewTest, StartIsDisabledDuringATestAndCancelReturnsToTheIntroduction)
{
    auto view = makeView(false);
    // The test only needs to be under way, so no virtual time is advanced before the button is
    // checked.
    model->startTest();
    EXPECT_FALSE(view->actionButton()->isEnabled());
    EXPECT_EQ(view->actionButton()->toolTip(), QStringLiteral("Stop the stress test first."));
    // Return must respect the disabled button. If the key bypassed it, the probe would start
    // during the stress test.
    pressReturn(*view);
    EXPECT_FALSE(view->probe().hasTask());
    model->stopTest();
    rig.scheduler.runPending();
    EXPECT_TRUE(view->actionButton()->isEnabled());

    view->actionButton()->click();
    rig.scheduler.advance(2s);
    view->actionButton()->click();  // Cancel
    // The same button cancels at once, without the scheduler having to run, and leads back to page
    // 0, now with the note.
    EXPECT_EQ(view->contentPage(), 0);
    EXPECT_TRUE(view->cancelledLabel()->isVisible());
    EXPECT_EQ(view->actionButton()->text(), QStringLiteral("Start Measurement"));
}

TEST_F(SensorReportViewTest, MinimisingKeepsMeasuringAndClosingTheWindowCancels)
{
    auto view = makeView(false);
    view->actionButton()->click();
    // One second into the cpu phase. In the idle phase there would be no started load, which would
    // make the later checks weaker.
    rig.scheduler.advance(6s);  // into the CPU phase: its load runs
    ASSERT_TRUE(view->probe().state().isUnderWay());
    ASSERT_TRUE(view->probe().hasLoad());

    view->showMinimized();
    // Lets Qt deliver the window events of the minimising, so that the view has seen them before
    // the clock moves on.
    QCoreApplication::processEvents();
    ASSERT_TRUE(view->isMinimized());
    // Brings the run to 11 s, still well inside the cpu phase, so a probe that is no longer under
    // way could only have been stopped by the minimising.
    rig.scheduler.advance(5s);
    EXPECT_TRUE(view->probe().state().isUnderWay());
    EXPECT_TRUE(view->probe().hasLoad());
    view->showNormal();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->contentPage(), 2);
    EXPECT_TRUE(view->probe().state().isUnderWay());

    view->close();
    // The state is already cancelled when close returns, with no events processed or time advanced
    // in between.
    EXPECT_EQ(view->probe().state().kind, State::Kind::cancelled);
    EXPECT_FALSE(view->probe().hasLoad());
    // Closed in the introduction, nothing happens to the probe.
    view->show();
    view->close();
    EXPECT_EQ(view->probe().state().kind, State::Kind::cancelled);
}

// The quit callback only counts, so the program goes on and the test can check that it ran once.
// At 2 s the probe is still in its idle phase, and Quit does not wait for it.
TEST_F(SensorReportViewTest, QuitQuitsAtOnceWhateverTheProbeDoes)
{
    auto view = makeView(true);
    ASSERT_NE(view->quitButton(), nullptr);
    view->actionButton()->click();
    rig.scheduler.advance(2s);
    view->quitButton()->click();
    EXPECT_EQ(quits, 1);
}

}  // namespace
