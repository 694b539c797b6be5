// The history window: its rows as texts, and the view offscreen over real
// stored files in a temporary folder.

#include <gtest/gtest.h>

#include "WidgetApplication.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QThreadPool>
#include <QToolButton>

#include <fstream>

#include "CommaLocale.h"
#include "ReportTestData.h"
#include "TemporaryDirectory.h"
#include "reports/HistoryList.h"
#include "reports/HistoryView.h"
#include "ui/WorkPool.h"
#include "QStringPrinter.h"

using namespace ReportTestData;
namespace fs = std::filesystem;

namespace {

// The items share one path and one date, which is enough for the row texts because no file is
// opened for them.
TestSummaryItem item(const char* chip, double duration, double score, bool completed = true)
{
    return TestSummaryItem{.url = "/results/a.json",
                           .chip = QString::fromLatin1(chip),
                           .model = QStringLiteral("Mac14,6"),
                           .date = QDateTime(QDate(2025, 3, 14), QTime(9, 30)),
                           .duration = duration,
                           .stabilityPercent = score,
                           .completed = completed};
}

}  // namespace

TEST(HistoryListTest, RowsShowChipModelDurationDateScoreAndBadge)
{
    // Scores must keep their decimal point, as in 95.0%, even where the locale writes a comma. The
    // test runs on without a skip if that locale is not installed.
    CommaLocale locale;
    int lookups = 0;
    const HistoryList::ModelLookup lookup = [&](const QString& model) -> std::optional<MacModelEntry> {
        ++lookups;
        if (model == QLatin1String("Mac14,6")) {
            return MacModelEntry{.name = QStringLiteral("MacBook Pro (16-inch, 2023)")};
        }
        // A model without an entry makes the row fall back to the raw identifier, as the last
        // expected row shows.
        return std::nullopt;
    };
    // The durations and scores sit at or next to the limits where the unit or the colour changes.
    std::vector<TestSummaryItem> tests{
        item("Apple M3 Pro", 2700, 95.0), item("Apple M2", 59.6, 94.99, false), item("Virtual SoC", 3599, 85.0),
        item("Apple M1", 3600, 70.0),     item("Apple M1 Max", 5400, 69.9),
    };
    // Four items share one model and the fifth gets another, so a lookup remembered per model runs
    // twice for five rows.
    tests[4].model = QStringLiteral("Unknown9,9");
    const std::vector<HistoryRow> rows = HistoryList::rows(tests, lookup);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(lookups, 2) << "once per model";
    // Texts are rounded but colours are not: 94.99 reads 95.0% and is yellow, while a true 95.0 is
    // green. In the same way 3599 s rounds to 60 min because it is still below an hour, 3600 s
    // becomes 1 h, and 5400 s, or 1.5 h, rounds up to 2 h.
    const struct {
        const char* chip;
        const char* model;
        const char* duration;
        const char* score;
        ColorRole color;
        bool interrupted;
    } expected[] = {
        {"M3 Pro", "MacBook Pro (16-inch, 2023)", "45 min", "95.0%", ColorRole::green, false},
        {"M2", "MacBook Pro (16-inch, 2023)", "60 s", "95.0%", ColorRole::yellow, true},
        {"Virtual SoC", "MacBook Pro (16-inch, 2023)", "60 min", "85.0%", ColorRole::yellow, false},
        {"M1", "MacBook Pro (16-inch, 2023)", "1 h", "70.0%", ColorRole::orange, false},
        {"M1 Max", "Unknown9,9", "2 h", "69.9%", ColorRole::red, false},
    };
    for (std::size_t index = 0; index < rows.size(); ++index) {
        EXPECT_EQ(rows[index].chip, QString::fromLatin1(expected[index].chip)) << index;
        EXPECT_EQ(rows[index].model, QString::fromLatin1(expected[index].model)) << index;
        EXPECT_EQ(rows[index].duration, QString::fromLatin1(expected[index].duration)) << index;
        EXPECT_EQ(rows[index].score, QString::fromLatin1(expected[index].score)) << index;
        EXPECT_EQ(rows[index].scoreColor, expected[index].color) << index;
        EXPECT_EQ(rows[index].interrupted, expected[index].interrupted) << index;
        EXPECT_EQ(rows[index].date, QStringLiteral("2025-03-14 09:30")) << index;
    }
    EXPECT_EQ(HistoryList::deletionMessage(tests[0]),
              QStringLiteral("Are you sure you want to permanently delete the test from 2025-03-14 09:30?"));
}

namespace {

// Puts a real store on a temporary folder and a view on that store. The view's outside effects
// land in the fixture's members: opened files, log lines and deletion prompts, with answer
// standing for the user's choice. Those callbacks capture the fixture, so a view must not outlive
// it.
class HistoryWindow : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is built, so it is set up once ahead
    // of the suite's tests.
    static void SetUpTestSuite() { ensureWidgetApplication(); }

    // The folder callbacks read results and home when they are called, not when the services are
    // built.
    TestHistoryStore::Services storeServices()
    {
        return TestHistoryStore::Services{
            .resultsDirectory = [this] { return results; },
            .runLogDirectory = [this] { return home.path() / "logs"; },
            .now = [] { return std::chrono::system_clock::now(); },
            .bundleInfoString = [](const char*) { return std::optional<QString>(QStringLiteral("1")); },
            .rootFileSystemSize = [] { return std::optional<std::int64_t>(1000); },
            .neuralEngineCores = {},
            .log = [](const QString&) {},
        };
    }

    std::unique_ptr<HistoryView> makeView()
    {
        auto view = std::make_unique<HistoryView>(HistoryView::Services{
            .store = store,
            .openStoredReport = [this](const fs::path& file) { opened.push_back(file); },
            .modelLookup = [](const QString&) { return std::optional<MacModelEntry>(); },
            .log = [this](const QString& line) { logLines << line; },
            .confirmDeletion =
                [this](QWidget*, const QString& message) {
                    // The prompt is recorded before the answer is given, so a refused deletion
                    // leaves its message too.
                    alerts << message;
                    return answer;
                },
        });
        return view;
    }

    // Shows the view and waits for its background listing.
    void showAndWait(HistoryView& view)
    {
        // The spy is connected before the view is shown, so a listing that finishes at once is
        // still counted. The wait of up to ten seconds starts only if the signal has not come yet.
        QSignalSpy loaded(&view, &HistoryView::listLoaded);
        view.show();
        ASSERT_TRUE(loaded.count() == 1 || loaded.wait(10'000));
    }

    fs::path save(const ReportData& data)
    {
        // A fatal assertion cannot be used in a function that returns a value, so a failed save is
        // reported and gives an empty path.
        const auto saved = store.save(data);
        EXPECT_TRUE(saved);
        return saved ? saved->file : fs::path();
    }

    static QList<QPushButton*> openButtons(const HistoryView& view)
    {
        return view.findChildren<QPushButton*>(QStringLiteral("openButton"));
    }

    // Members are initialised in the order of their declaration: results is built from home, and
    // the store's callbacks use both. Moving the store above them would let it be constructed over
    // members that do not exist yet.
    TemporaryDirectory home;
    fs::path results = home.path() / "results";
    TestHistoryStore store{storeServices()};
    std::vector<fs::path> opened;  // the files handed to the report windows, in order
    QStringList logLines;
    QStringList alerts;
    bool answer = true;
};

}  // namespace

TEST_F(HistoryWindow, UnreadableOrEmptyFolderShowsTheEmptyState)
{
    auto view = makeView();
    showAndWait(*view);  // no folder at all
    EXPECT_TRUE(view->showsEmptyState());
    // The parent folder has to exist, or the stream below could not create its file.
    fs::create_directories(home.path());
    // The unnamed stream closes at the end of the statement, so the file is in place before the
    // reload.
    std::ofstream(results) << "a file where the folder should be";
    // A new spy counts from zero, so it sees the reload's signal and not the one from the first
    // listing.
    QSignalSpy loaded(view.get(), &HistoryView::listLoaded);
    view->reload();
    ASSERT_TRUE(loaded.count() == 1 || loaded.wait(10'000));
    EXPECT_TRUE(view->showsEmptyState());
    EXPECT_TRUE(view->tests().empty());
    const auto labels = view->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [](QLabel* label) { return label->text() == QLatin1String("No test results yet."); }));
}

TEST_F(HistoryWindow, ListsStoredTestsNewestFirstAndOpensEachInItsOwnWindow)
{
    ReportData first = report({fullSample(1), fullSample(2)});
    // Both reports start at the same moment on the same chip, so the store has to give them
    // different file names or one would overwrite the other.
    ReportData second = report({fullSample(1), fullSample(2), fullSample(3)});  // same chip, same minute
    ReportData interrupted = report({fullSample(1)});
    interrupted.completed = false;
    // One day later makes this the newest test, which puts it in row 0 and the same-minute pair in
    // rows 1 and 2.
    interrupted.startedAt = interrupted.startedAt.addDays(1);
    const fs::path firstFile = save(first);
    const fs::path secondFile = save(second);
    save(interrupted);
    ASSERT_NE(firstFile, secondFile);

    auto view = makeView();
    showAndWait(*view);
    ASSERT_EQ(view->tests().size(), 3u);
    EXPECT_FALSE(view->showsEmptyState());
    EXPECT_FALSE(view->tests()[0].completed);
    EXPECT_EQ(view->findChildren<QLabel*>(QStringLiteral("interruptedBadge")).size(), 1);
    const auto trash = view->findChildren<QToolButton*>(QStringLiteral("deleteButton"));
    ASSERT_EQ(trash.size(), 3);
    EXPECT_EQ(trash[0]->toolTip(), QStringLiteral("Delete test"));

    // Each row opens its own stored file (the shell keys the report window by it).
    const QList<QPushButton*> buttons = openButtons(*view);
    ASSERT_EQ(buttons.size(), 3);
    buttons[1]->click();
    buttons[2]->click();
    // The expected files are taken from the view's own list, because the order within the same
    // minute is not fixed by the dates. The sorted comparison further down then shows that they
    // are the two saved files.
    const std::vector<fs::path> sameMinute{view->tests()[1].url, view->tests()[2].url};
    EXPECT_EQ(opened, sameMinute);
    std::vector<fs::path> stored{firstFile, secondFile};
    std::sort(stored.begin(), stored.end());
    std::vector<fs::path> sorted = opened;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, stored) << "two same-minute tests open two windows";
}

TEST_F(HistoryWindow, DeletesAfterTheAlertAndKeepsTheRowWhenTheFileStays)
{
    const fs::path kept = save(report({fullSample(1)}));
    ReportData other = report({fullSample(1)});
    // An hour earlier places this test second in the newest-first list, so index 1 below is its
    // delete button. It also gives the 08:30 in the prompt, against 09:30 for the kept one.
    other.startedAt = other.startedAt.addSecs(-3600);
    const fs::path doomed = save(other);
    auto view = makeView();
    showAndWait(*view);
    ASSERT_EQ(view->tests().size(), 2u);

    // A refusal must leave the file, the row and the log as they were.
    answer = false;  // "Cancel"
    view->findChildren<QToolButton*>(QStringLiteral("deleteButton"))[1]->click();
    EXPECT_EQ(alerts, QStringList({"Are you sure you want to permanently delete the test from 2025-03-14 08:30?"}));
    EXPECT_TRUE(fs::exists(doomed));
    EXPECT_EQ(view->tests().size(), 2u);
    EXPECT_TRUE(logLines.isEmpty());

    // The same button now goes through: file and row disappear, and the log names the file without
    // its folder.
    answer = true;  // "Delete"
    view->findChildren<QToolButton*>(QStringLiteral("deleteButton"))[1]->click();
    EXPECT_FALSE(fs::exists(doomed));
    ASSERT_EQ(view->tests().size(), 1u);
    EXPECT_EQ(openButtons(*view).size(), 1);
    EXPECT_EQ(logLines, QStringList({"History: deleted test " + QString::fromStdString(doomed.filename().string())}));

    // The stored file turned into a folder with content: it cannot be removed,
    // so the row stays and the failure is logged.
    fs::remove(kept);
    // Creating the inner folder also creates one under the stored file's name. A plain remove
    // fails on a folder that is not empty, which makes the deletion fail without relying on file
    // permissions.
    fs::create_directories(kept / "inside");
    // The row still holds the old path, so the deletion meets the folder that has taken the file's
    // place.
    view->deleteTest(view->tests()[0]);
    EXPECT_EQ(view->tests().size(), 1u);
    EXPECT_EQ(openButtons(*view).size(), 1);
    EXPECT_EQ(logLines.last(), "History: could not delete test " + QString::fromStdString(kept.filename().string()));
}

TEST_F(HistoryWindow, AViewClosedWhileItsListLoadsIsLeftAlone)
{
    save(report({fullSample(1)}));
    // The view lives in a temporary that is destroyed at the end of this statement, so its listing
    // may finish with no view left to receive it.
    makeView()->show();  // gone at once, its listing still under way
    // Waiting for the pool lets the orphaned listing finish, and the next line delivers what it
    // may have posted. A result that still reached for the destroyed view would do so here, inside
    // the test, rather than at some later moment.
    ui::workPool().waitForDone();
    QCoreApplication::sendPostedEvents();
    // A second view over the same store must still list the saved test as usual.
    auto view = makeView();
    showAndWait(*view);
    EXPECT_EQ(view->tests().size(), 1u);
}
