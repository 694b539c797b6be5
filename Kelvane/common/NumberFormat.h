#pragma once

// Numbers as text, independent of the user's locale: the point is always the
// decimal separator and there is never a grouping separator. Every number the
// application writes into a file, a log line or a label goes through here.

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <string>

namespace NumberFormat {

// Fixed notation with the given number of decimals, rounded as printf's "%.Nf"
// rounds the exact binary value: 2.0 with 1 decimal -> "2.0", 0.125 with 2 ->
// "0.12". Not-a-number is "nan", infinities "inf" and "-inf".
QString fixed(double value, int decimals);
std::string fixedString(double value, int decimals);

// The shortest plain decimal that reads back as the same double, never in
// exponent notation: 1.5 -> "1.5", 100.0 -> "100", 0.0001 -> "0.0001".
QString decimal(double value);
std::string decimalString(double value);

QString integer(std::int64_t value);

// Reads a whole text as a floating-point number with a point as separator;
// no leading or trailing blanks, nothing left over.
std::optional<double> parseDouble(QStringView text);
std::optional<double> parseDouble(std::string_view text);

}  // namespace NumberFormat
