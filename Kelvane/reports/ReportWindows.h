#pragma once

// The report windows of the application: one window per stored test, keyed
// by its file (so two tests of one chip started in the same minute open two
// windows). Opening a test whose window is open brings that window to the
// front; a closed window is gone, and opening the test again builds a fresh
// report (which checks its score again). GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>

#include "history/TestHistoryStore.h"
#include "model/ReportData.h"

class ReportWindows final : public QObject {
    Q_OBJECT

public:
    // Builds the content of a new report window.
    using ContentFactory = std::function<QWidget*(const ReportData& report)>;

    ReportWindows(TestHistoryStore store, ContentFactory makeContent, QObject* parent = nullptr);
    ~ReportWindows() override;

    // The stored test's report in its window. Nothing happens (and false
    // comes back) when the file cannot be read or decoded any more.
    bool openStored(const std::filesystem::path& file);
    // A report in the window of the key, made when none is open.
    QWidget* show(const QString& key, const ReportData& report);

    // The open window of a key, or null.
    QWidget* window(const QString& key) const;
    int openWindowCount() const;
    // The key of a stored file: its absolute, normalised path.
    static QString keyFor(const std::filesystem::path& file);

private:
    TestHistoryStore store_;
    ContentFactory makeContent_;
    std::map<QString, QPointer<QWidget>> windows_;
};
