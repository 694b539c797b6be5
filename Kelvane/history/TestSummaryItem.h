#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <filesystem>

#include "model/RecordIdentifier.h"

// One row of the history list. `id` is new at every listing, so it tells rows
// apart only within one listing; `url` is the handle for opening and deleting.
struct TestSummaryItem {
    QUuid id = newRecordIdentifier();
    std::filesystem::path url;  // the stored file
    QString chip;               // as stored, as a rule beginning "Apple "
    QString model;
    QDateTime date;               // the test's start
    double duration = 0;          // s: the stored display duration, else the measured one
    int sampleCount = 0;          // the stored count, not the number of stored samples
    double stabilityPercent = 0;  // overall stability score of the stored samples
    bool completed = true;        // true when the file does not say
};
