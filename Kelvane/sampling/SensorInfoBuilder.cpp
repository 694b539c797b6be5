/*
 * Turns the match description, source name and raw sample into a SensorInfo whose key lists are
 * gathered by keysOf and ordered through codePointLess, so that they do not depend on the
 * container's own order.
 */
#include "sampling/SensorInfoBuilder.h"

#include <QVariantHash>

#include <algorithm>

namespace {

// Compares two texts code point by code point.
bool codePointLess(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t left = a.at(i).unicode();
        char32_t right = b.at(j).unicode();
        // A surrogate pair is joined into one code point and its second unit is skipped here:
        // U+1F600 (D83D DE00) then sorts after U+FF5E, though D83D is below FF5E. An unpaired
        // surrogate compares as its own value.
        if (QChar::isHighSurrogate(left) && i + 1 < a.size() && a.at(i + 1).isLowSurrogate()) {
            left = QChar::surrogateToUcs4(a.at(i), a.at(i + 1));
            ++i;
        }
        if (QChar::isHighSurrogate(right) && j + 1 < b.size() && b.at(j + 1).isLowSurrogate()) {
            right = QChar::surrogateToUcs4(b.at(j), b.at(j + 1));
            ++j;
        }
        if (left != right) {
            return left < right;
        }
        ++i;
        ++j;
    }
    // With no difference found, a proper prefix sorts first; equal texts give false, as std::sort
    // requires.
    return i == a.size() && j < b.size();
}

QStringList keysOf(const QVariant& value)
{
    if (value.typeId() == QMetaType::QVariantMap) {
        return value.toMap().keys();
    }
    if (value.typeId() == QMetaType::QVariantHash) {
        return value.toHash().keys();
    }
    return {};
}

}  // namespace

QStringList sortedByCodePoints(QStringList texts)
{
    std::sort(texts.begin(), texts.end(), codePointLess);
    return texts;
}

SensorInfo makeSensorInfo(const std::optional<QString>& smcMatchDescription, const QString& powermetricsSource,
                          const std::optional<QVariantMap>& rawDict)
{
    SensorInfo info{
        .smc = smcMatchDescription.value_or(QStringLiteral("unavailable")),
        .powermetrics = powermetricsSource,
        .processorKeys = {},
        .plistKeys = {},
    };
    if (rawDict) {
        // A missing "processor" entry gives an invalid QVariant, for which keysOf returns an empty
        // list.
        info.processorKeys = sortedByCodePoints(keysOf(rawDict->value(QStringLiteral("processor"))));
        info.plistKeys = sortedByCodePoints(rawDict->keys());
    }
    return info;
}
