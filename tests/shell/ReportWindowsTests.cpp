// The history and report windows as the shell opens them: report windows keyed
// by stored test, and a recorded test that opens from the history window,
// exports its PDF and CSV through the save panel and publishes its score to a
// real local HTTP server; the windows name the Mac by the catalogue the shell
// is given.

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

#include "LocalHttpServer.h"
#include "ShellRig.h"
#include "dashboard/ContentView.h"
#include "dashboard/IdentityHeaderView.h"
#include "reports/HistoryView.h"
#include "reports/ReportView.h"
#include "web/WebClient.h"
#include "QStringPrinter.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(WindowRouter, KeyedWindowsAreOnePerKeyAndMadeAfreshOnceClosed)
{
    ensureWidgetApplication();
    WindowRouter router;
    int made = 0;
    router.setMaker([&made](const QString& identifier, const QString& key) -> QWidget* {
        if (key == QLatin1String("unreadable")) {
            return nullptr;
        }
        ++made;
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setWindowTitle(identifier + QLatin1Char(' ') + key);
        return window;
    });
    QWidget* a = router.open(WindowRouter::report, QStringLiteral("/results/a.json"));
    QWidget* b = router.open(WindowRouter::report, QStringLiteral("/results/b.json"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b) << "two stored tests, two windows, whatever their titles";
    EXPECT_EQ(router.open(WindowRouter::report, QStringLiteral("/results/a.json")), a);
    EXPECT_NE(router.open(WindowRouter::report), a) << "the keyless window is a window of its own";
    EXPECT_EQ(router.openWindowCount(), 3);
    EXPECT_EQ(made, 3);

    EXPECT_EQ(router.open(WindowRouter::report, QStringLiteral("unreadable")), nullptr);
    EXPECT_EQ(router.openWindowCount(), 3);

    QPointer<QWidget> closed = a;
    a->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    EXPECT_EQ(router.window(WindowRouter::report, QStringLiteral("/results/a.json")), nullptr);
    EXPECT_NE(router.open(WindowRouter::report, QStringLiteral("/results/a.json")), nullptr);
    EXPECT_EQ(made, 4);
}

namespace {

QByteArray readAll(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(stream), {}));
}

QStringList labelTexts(const QWidget& root, const QString& name = QString())
{
    QStringList texts;
    for (const QLabel* label : root.findChildren<QLabel*>(name)) {
        texts << label->text();
    }
    return texts;
}

}  // namespace

TEST(ReportWindows, ARecordedTestOpensFromTheHistoryExportsAndPublishes)
{
    ensureWidgetApplication();  // the server's socket needs the application's event loop
    LocalHttpServer server;
    ASSERT_TRUE(server.isListening());
    const QByteArray claim = server.baseURL().toString().toLatin1() + "/claim/abc";
    server.setReply("/api/v1/scores/check", 200, R"({"found":false})");
    server.setReply("/api/v1/scores", 201, R"({"id":7,"claim_url":")" + claim + R"("})");
    NetworkWebClient client;

    ShellRig rig;
    rig.reportWebClient = &client;
    rig.reportServiceURL = server.baseURL();
    rig.launch();
    rig.scheduler().advance(1s);  // past the launch's tidy-up, which closes restored report windows
    WindowRouter& router = rig.app->router();

    // The "report" window follows the model's report: none yet.
    QWidget* current = router.open(WindowRouter::report);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->windowTitle(), QStringLiteral("Test Report"));
    EXPECT_EQ(current->findChildren<ReportView*>().size(), 0);

    // A short recorded test, which the model stores and publishes.
    AppModelTestAccess::setTestLengthOverride(rig.model(), 5);
    rig.startRunningTest();
    rig.scheduler().advance(10s);
    ASSERT_TRUE(rig.model().report().reportData()) << rig.log().join('\n').toStdString();
    const ReportData report = *rig.model().report().reportData();
    ASSERT_TRUE(report.completed);
    ASSERT_EQ(rig.modelRig.storedReports().size(), 1u);

    for (const QLabel* label : current->findChildren<QLabel*>()) {
        EXPECT_NE(label->text(), QStringLiteral("No report data available."));
    }
    ASSERT_EQ(current->findChildren<ReportView*>().size(), 1);
    EXPECT_EQ(current->findChild<ReportView*>()->data().samples.size(), report.samples.size());

    // A second copy started in the same minute: the history lists both, and
    // each opens its own window titled after the report.
    ASSERT_TRUE(rig.reportServices().historyStore->save(report));
    QWidget* historyWindow = router.open(WindowRouter::history);
    ASSERT_NE(historyWindow, nullptr);
    auto* history = historyWindow->findChild<HistoryView*>();
    ASSERT_NE(history, nullptr);
    QSignalSpy loaded(history, &HistoryView::listLoaded);
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(10'000));
    ASSERT_EQ(history->tests().size(), 2u);
    const auto buttons = history->findChildren<QPushButton*>(QStringLiteral("openButton"));
    ASSERT_EQ(buttons.size(), 2);
    buttons[0]->click();
    buttons[1]->click();
    buttons[0]->click();
    EXPECT_EQ(router.openWindowCount(), 4) << "report, history and one window per stored test";
    QWidget* stored = router.window(WindowRouter::report, WindowFactory::storedReportKey(history->tests()[0].url));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->windowTitle(), QStringLiteral("Report — Virtual SoC — ") +
                                         report.startedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    EXPECT_EQ(stored->size(), QSize(1100, 700));
    EXPECT_GE(stored->minimumSizeHint().width(), 900);
    EXPECT_GE(stored->minimumSizeHint().height(), 600);
    EXPECT_EQ(
        router.open(WindowRouter::report, WindowFactory::storedReportKey(rig.modelRig.folder.path() / "gone.json")),
        nullptr);

    // Exports into a temporary folder through the save panel.
    auto* view = stored->findChild<ReportView*>();
    ASSERT_NE(view, nullptr);
    TemporaryDirectory exports;
    rig.modelRig.savePanel.answer = QString::fromStdString((exports.path() / "report.pdf").string());
    view->exportPDF();
    EXPECT_TRUE(readAll(exports.path() / "report.pdf").startsWith("%PDF-"));
    EXPECT_TRUE(rig.modelRig.savePanel.lastRequest.suggestedFileName.startsWith(QStringLiteral("Kelvane_Frequency_")));
    rig.modelRig.savePanel.answer = QString::fromStdString((exports.path() / "samples.csv").string());
    view->exportCSV();
    const QList<QByteArray> csv = readAll(exports.path() / "samples.csv").trimmed().split('\n');
    EXPECT_EQ(csv.size(), qsizetype(report.samples.size() + 1)) << "a header and one line per sample";

    // The score check runs as the window shows; publishing uploads the
    // score and its samples and opens the claim page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->score().state().scoreCheckDone; }, 10'000));
    auto* publish = view->findChild<QPushButton*>(QStringLiteral("publishButton"));
    ASSERT_NE(publish, nullptr);
    publish->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.modelRig.workspace.opened.isEmpty(); }, 10'000));
    EXPECT_EQ(rig.modelRig.workspace.opened, QStringList({QString::fromLatin1(claim)}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests.size() >= 4; }, 10'000));
    const auto& upload = server.requests.back();
    EXPECT_EQ(upload.method, QByteArray("POST"));
    EXPECT_EQ(upload.target, QByteArray("/api/v1/scores/7/samples"));
    EXPECT_EQ(upload.headers.value("content-encoding"), QByteArray("deflate"));
    rig.app->quit();
}

// The dashboard's header, the history's rows and a stored report name the
// Mac by the catalogue the shell is given, not by the one of the bundle the
// running program happens to lie in (a test program lies in none).
TEST(ReportWindows, TheWindowsNameTheMacByTheCatalogueTheShellIsGiven)
{
    ShellRig rig;
    const QString name = QStringLiteral("Test Studio");
    rig.modelLookup = [name](const QString& model) {
        return model == QLatin1String("VirtualMac1,1")
                   ? std::optional<MacModelEntry>(MacModelEntry{.name = name, .chip = QStringLiteral("Chip")})
                   : std::nullopt;
    };
    rig.launch();
    rig.modelRig.worker->setSnapshot(Snapshots::loaded());
    rig.scheduler().advance(1s);
    auto* dashboard = rig.app->mainWindow()->findChild<ContentView*>();
    ASSERT_NE(dashboard, nullptr);
    EXPECT_EQ(dashboard->identityHeader()->macNameLabel()->text().toStdString(), name.toStdString());

    AppModelTestAccess::setTestLengthOverride(rig.model(), 5);
    rig.startRunningTest();
    rig.scheduler().advance(10s);
    ASSERT_EQ(rig.modelRig.storedReports().size(), 1u) << rig.log().join('\n').toStdString();
    WindowRouter& router = rig.app->router();
    QWidget* historyWindow = router.open(WindowRouter::history);
    auto* history = historyWindow->findChild<HistoryView*>();
    ASSERT_NE(history, nullptr);
    QSignalSpy loaded(history, &HistoryView::listLoaded);
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(10'000));
    EXPECT_TRUE(labelTexts(*historyWindow).contains(name)) << labelTexts(*historyWindow).join('|').toStdString();

    QWidget* stored = router.open(WindowRouter::report, WindowFactory::storedReportKey(history->tests()[0].url));
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(labelTexts(*stored, QStringLiteral("factValue")).contains(name))
        << labelTexts(*stored, QStringLiteral("factValue")).join('|').toStdString();
    rig.app->quit();
}
