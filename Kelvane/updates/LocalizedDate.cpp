/*
 * Turns timestamps into localized text through ICU, either as a calendar date or as a distance
 * from a given moment. Both paths resolve the locale in the same way, build an ICU formatter and
 * convert its result to a QString. When ICU reports a failure, the result is an empty string.
 */
#include "updates/LocalizedDate.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <memory>

namespace {

icu::Locale localeFor(const QString& localeName)
{
    return localeName.isEmpty() ? icu::Locale::getDefault() : icu::Locale(localeName.toUtf8().constData());
}

QString fromUnicode(const icu::UnicodeString& text)
{
    // Both sides hold UTF-16, so the units are copied as they are; the explicit length means no
    // terminator is needed.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

QString abbreviatedDate(const QDateTime& date, const QString& localeName, const QString& timeZoneId)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = localeFor(localeName);
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    // The generator can be null after a failure, so the status is tested before it is used.
    if (U_FAILURE(status)) {
        return {};
    }
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"yMMMd"), status);
    icu::SimpleDateFormat format(pattern, locale, status);
    // ICU calls given a failed status do nothing, so this one test covers both the pattern and the
    // formatter.
    if (U_FAILURE(status)) {
        return {};
    }
    // The formatter takes ownership of the zone. ICU answers an unknown id with a zone at GMT, not
    // with an error.
    if (!timeZoneId.isEmpty()) {
        format.adoptTimeZone(
            icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneId.toUtf8().constData())));
    }
    icu::UnicodeString text;
    format.format(static_cast<UDate>(date.toMSecsSinceEpoch()), text);
    return fromUnicode(text);
}

QString relativeDatePhrase(const QDateTime& date, const QDateTime& now, const QString& localeName)
{
    const qint64 seconds = now.secsTo(date);  // negative for the past
    const qint64 magnitude = std::llabs(seconds);
    struct Unit {
        qint64 seconds;
        URelativeDateTimeUnit unit;
    };
    static constexpr Unit units[] = {
        {qint64{365} * 86'400, UDAT_REL_UNIT_YEAR},
        {qint64{30} * 86'400, UDAT_REL_UNIT_MONTH},
        {qint64{7} * 86'400, UDAT_REL_UNIT_WEEK},
        {86'400, UDAT_REL_UNIT_DAY},
        {3'600, UDAT_REL_UNIT_HOUR},
        {60, UDAT_REL_UNIT_MINUTE},
        {1, UDAT_REL_UNIT_SECOND},
    };
    Unit chosen = units[6];
    // The units run from largest to smallest, so the first that fits wins: 7,200 seconds miss the
    // day (86,400) and take the hour, count 2. A difference of 0 fits none and keeps the second,
    // count 0.
    for (const Unit& unit : units) {
        if (magnitude >= unit.seconds) {
            chosen = unit;
            break;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(localeFor(localeName), nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) {
        return {};
    }
    // Whole units: 47 hours are "1 day", as a person would round them.
    const qint64 count = seconds / chosen.seconds;
    icu::UnicodeString text;
    formatter.format(static_cast<double>(count), chosen.unit, text, status);
    return U_FAILURE(status) ? QString() : fromUnicode(text);
}
