// The update status document on any bytes, and its two strict readers on any
// text: a document reads the same twice; a whole number is read exactly when
// the text is a sign and decimal digits within 64 bits, as std::from_chars
// reads it; an accepted internet date is the instant Qt's ISO reader gives.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "FuzzCheck.h"
#include "updates/StatusDocument.h"

namespace {

// The whole number of a text: an optional "+" or "-", then digits only.
std::optional<std::int64_t> referenceInteger(const std::string& text)
{
    std::string_view digits = text;
    std::string_view unsignedPart = digits;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        unsignedPart = digits;
    } else if (!digits.empty() && digits.front() == '-') {
        unsignedPart.remove_prefix(1);
    }
    if (unsignedPart.empty()) {
        return std::nullopt;
    }
    for (const char c : unsignedPart) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto document = StatusDocument::decode(bytes);
    FUZZ_CHECK(document == StatusDocument::decode(bytes));

    const QString text = QString::fromUtf8(bytes);
    FUZZ_CHECK(parseDecimalInteger(text) == referenceInteger(text.toStdString()));

    if (const auto date = parseInternetDate(text)) {
        FUZZ_CHECK(date->isValid() && date->timeSpec() == Qt::UTC);
        const QDateTime iso = QDateTime::fromString(text, Qt::ISODate);
        FUZZ_CHECK(iso.isValid() && iso == *date);
    }
    return 0;
}
