#pragma once

// The recording as a table for spreadsheets: semicolon-separated UTF-8 text,
// one header line and one line per sample, every line ending in a line feed
// and every line with the same number of fields. Frequencies are written in
// MHz and powers in mW, as whole numbers.
//
// Columns: the row number, battery, CPU, GPU and Neural Engine load, one
// column per efficiency core and per performance core (their counts fixed by
// the first sample; 4 and 12 without samples), four GPU cluster columns,
// CPU, GPU, Neural Engine and total power, four temperatures, memory
// pressure, thermal state and the sample's local date and time. A ";", CR or
// LF inside a text is written as a blank, so that no text changes the shape
// of its row.

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "Base/Error.h"
#include "model/MetricSample.h"

namespace platform {
class Clock;
class SavePanel;
}  // namespace platform

namespace CSVExport {

// "Kelvane_StressTest_" + minutes (the last sample's elapsed time rounded up,
// 0 without samples) + "min_" + the moment as "yyyyMMdd_HHmmss" + ".csv".
QString fileName(const std::vector<MetricSample>& samples, const QDateTime& now);

// The whole file. Dates are written in the given zone (the system's own by
// default).
QString text(const std::vector<MetricSample>& samples, const QTimeZone& zone = QTimeZone::systemTimeZone());

// Asks for a file through the save panel, proposing fileName() for the
// clock's moment and allowing comma-separated text only, and writes text()
// there, UTF-8 and atomically. The written path, or the error: the
// user-cancelled error (Cocoa domain, code 3072) or the write's failure.
// The model's exportCSV() and the report window's "Download CSV" are this.
std::variant<QString, base::Error> save(const std::vector<MetricSample>& samples, platform::SavePanel& savePanel,
                                        const platform::Clock& clock);
// The platform's user-cancelled error (Cocoa domain, code 3072) with the description.
base::Error userCancelled(const QString& description);
// Whether a failure of save() is the user's cancelling of the panel.
bool isCancellation(const base::Error& failure);

// A measured quantity as a whole number: the value truncated toward zero.
// Nothing for a value that is not finite or does not fit 64 bits.
std::optional<std::int64_t> wholeNumber(double value);
// A value scaled to thousands (GHz to MHz, W to mW) as a whole number. The
// product is nudged by 1e-6 (away from zero) before it is truncated, so that a reading of
// 1.001 GHz, held as 1000.9999999999999 MHz, is written 1001.
std::optional<std::int64_t> wholeThousandths(double value);

}  // namespace CSVExport
