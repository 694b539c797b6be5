#pragma once

// Builds the record of a test's sensor sources from what the sensor worker
// holds. The worker's own overload copies its snapshot's source and raw
// dictionary under its lock and hands them here with its SMC reader's match
// description:
//
//     SensorInfo makeSensorInfo(const SensorWorker& worker)
//     {
//         auto [source, rawDict] = worker.sourceAndRawDict();  // under the lock
//         const auto& reader = worker.smcReader();             // fixed, read without it
//         return makeSensorInfo(reader ? std::optional(reader->matchDescription()) : std::nullopt,
//                               source, rawDict);
//     }

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

#include "model/SensorInfo.h"

// smcMatchDescription: the SMC reader's match description ("exact:<name>",
//     "probe:<name>" or "none"); absent when there is no reader ("unavailable").
// powermetricsSource: where the latest privileged sample came from ("daemon",
//     "direct" or "none").
// rawDict: the latest privileged sample's top-level dictionary, absent when
//     there is none.
SensorInfo makeSensorInfo(const std::optional<QString>& smcMatchDescription, const QString& powermetricsSource,
                          const std::optional<QVariantMap>& rawDict);

// Texts sorted ascending by the code points of their characters (not by
// UTF-16 code units, which order characters beyond U+FFFF before U+E000..U+FFFF).
QStringList sortedByCodePoints(QStringList texts);
