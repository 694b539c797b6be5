#pragma once

// The history window's content: every stored test, newest first, one row per
// test (chip, Mac model, duration, start, stability score, the interrupted
// badge); a click opens the test's report in its own window, the trash
// button deletes the stored test after the "Delete Test" alert. The list is
// read each time the view is shown (and, through reload(), each time its
// window is brought forward), off the GUI thread (it decodes every stored
// file); an unreadable folder shows the empty state.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

#include "common/LogSink.h"
#include "history/TestHistoryStore.h"
#include "history/TestSummaryItem.h"
#include "reports/HistoryList.h"

class QStackedLayout;
class QVBoxLayout;

class HistoryView final : public QWidget {
    Q_OBJECT

public:
    struct Services {
        TestHistoryStore store;
        // Shows a stored test's report in its own window (one window per
        // file: the shell's window router, keyed by the file);
        // does nothing for a file that cannot be read any more.
        std::function<void(const std::filesystem::path& file)> openStoredReport;
        HistoryList::ModelLookup modelLookup;  // MacModelEntry::lookup when empty
        LogSink log;                           // the deletion lines (the application hands the session log)
        // The "Delete Test" alert: true for "Delete". A modal message box when empty.
        std::function<bool(QWidget* parent, const QString& message)> confirmDeletion;
    };

    explicit HistoryView(Services services, QWidget* parent = nullptr);
    ~HistoryView() override;

    const std::vector<TestSummaryItem>& tests() const { return tests_; }
    bool showsEmptyState() const;

    // Reads the list again (in the background); listLoaded() follows.
    void reload();
    // The row's report in its window; nothing when the file cannot be read.
    void openReport(const TestSummaryItem& test);
    // The trash button: the alert, then the deletion on "Delete".
    void requestDeletion(const TestSummaryItem& test);
    // Removes the stored file; the row goes only when the file is gone. Logs either way.
    void deleteTest(const TestSummaryItem& test);

signals:
    void listLoaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setTests(std::vector<TestSummaryItem> tests);
    void rebuildRows();

    Services services_;
    std::vector<TestSummaryItem> tests_;
    quint64 loadGeneration_ = 0;
    QStackedLayout* stack_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QWidget* listPage_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
};
