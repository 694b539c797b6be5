#pragma once

// Dates shown to the user, in the user's language (ICU): an abbreviated
// date ("Dec 14, 2026" in US English) and a relative phrase with named
// forms and wide units ("yesterday", "2 hours ago", "now").

#include <QDateTime>
#include <QString>

// `localeName` like "en_US" (empty: the default locale); `timeZoneId` like
// "Europe/Rome" (empty: the default time zone).
QString abbreviatedDate(const QDateTime& date, const QString& localeName = {}, const QString& timeZoneId = {});

// The phrase for `date` seen from `now`: the largest unit (year of 365
// days, month of 30, week, day, hour, minute, second) that is whole at
// least once, the count cut toward zero.
QString relativeDatePhrase(const QDateTime& date, const QDateTime& now, const QString& localeName = {});
