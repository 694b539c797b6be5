/*
 * Looks up the stored name, length and label of a test duration in one constant table, with the
 * enum value as the row index.
 */
#include "model/DurationPreset.h"

namespace {

struct PresetRow {
    const char* rawValue;
    int seconds;
    const char* label;
};

// Rows must stand in the order of DurationPreset::Case: twentyMinutes has the value 2 and so reads
// 1200 seconds from the third row. A new case needs a row here and an entry in allCases(), or
// fromRawValue() won't find it.
constexpr std::array<PresetRow, 5> rows{{
    {"fiveMinutes", 300, "5 min"},
    {"tenMinutes", 600, "10 min"},
    {"twentyMinutes", 1200, "20 min"},
    {"thirtyMinutes", 1800, "30 min"},
    {"oneHour", 3600, "1 hour"},
}};

}  // namespace

std::optional<DurationPreset> DurationPreset::fromRawValue(QStringView rawValue)
{
    for (const DurationPreset preset : allCases()) {
        if (rawValue == QLatin1String(rows[preset.value()].rawValue)) {
            return preset;
        }
    }
    return std::nullopt;
}

const std::array<DurationPreset, 5>& DurationPreset::allCases()
{
    static const std::array<DurationPreset, 5> cases{fiveMinutes, tenMinutes, twentyMinutes, thirtyMinutes, oneHour};
    return cases;
}

QString DurationPreset::rawValue() const
{
    return QString::fromLatin1(rows[value_].rawValue);
}

int DurationPreset::seconds() const
{
    return rows[value_].seconds;
}

QString DurationPreset::label() const
{
    return QString::fromLatin1(rows[value_].label);
}
