#pragma once

// What the history window shows for each stored test, as texts and colours.

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "history/TestSummaryItem.h"
#include "common/MacModelEntry.h"
#include "model/ColorRole.h"

struct HistoryRow {
    QUuid id;
    std::filesystem::path url;
    QString chip;              // without "Apple "
    QString model;             // the catalogue name, else the model identifier
    bool interrupted = false;  // shows the "INTERROTTO" badge
    QString duration;          // "%.0f h", "%.0f min" or "%.0f s"
    QString date;              // "yyyy-MM-dd HH:mm", local time
    QString score;             // "%.1f%"
    ColorRole scoreColor = ColorRole::green;
};

namespace HistoryList {

using ModelLookup = std::function<std::optional<MacModelEntry>(const QString& model)>;

// One row per test, in order; the catalogue is asked once per model.
std::vector<HistoryRow> rows(const std::vector<TestSummaryItem>& tests, const ModelLookup& lookup);

// "Are you sure you want to permanently delete the test from " + start + "?".
QString deletionMessage(const TestSummaryItem& test);

}  // namespace HistoryList
