/*
 * Turns stored test summaries into rows of finished texts and colours, and words the question
 * asked before a deletion. rows() puts the row of each test at that test's own index, so a caller
 * can pair the two lists by position.
 */
#include "reports/HistoryList.h"

#include <QHash>

#include "common/NumberFormat.h"
#include "reports/ReportTexts.h"

namespace HistoryList {

std::vector<HistoryRow> rows(const std::vector<TestSummaryItem>& tests, const ModelLookup& lookup)
{
    QHash<QString, QString> modelNames;
    std::vector<HistoryRow> result;
    result.reserve(tests.size());
    for (const TestSummaryItem& test : tests) {
        auto name = modelNames.constFind(test.model);
        // Without a catalogue row the identifier itself is cached as the name, so an unknown model
        // is not looked up twice either. An empty lookup function is allowed and leaves every
        // model under its identifier.
        if (name == modelNames.constEnd()) {
            const std::optional<MacModelEntry> row = lookup ? lookup(test.model) : std::nullopt;
            name = modelNames.insert(test.model, row ? row->name : test.model);
        }
        result.push_back(HistoryRow{
            .id = test.id,
            .url = test.url,
            .chip = ReportTexts::chipWithoutApple(test.chip),
            .model = *name,
            .interrupted = !test.completed,
            .duration = ReportTexts::historyDurationText(test.duration),
            .date = ReportTexts::minuteText(test.date),
            .score = NumberFormat::fixed(test.stabilityPercent, 1) + QLatin1Char('%'),
            .scoreColor = ReportTexts::scoreColor(test.stabilityPercent),
        });
    }
    return result;
}

// The date is written by the same function as the row's date, so the user can match the question
// to the row.
QString deletionMessage(const TestSummaryItem& test)
{
    return QStringLiteral("Are you sure you want to permanently delete the test from ") +
           ReportTexts::minuteText(test.date) + QLatin1Char('?');
}

}  // namespace HistoryList
