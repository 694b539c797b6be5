/*
 * Turns a list of file entries into compact JSON and back, and moves that JSON to and from one
 * file in an already opened folder. write() passes the entries through encode(), which calls
 * rowObject() for a row; read() loads the bytes and hands them to decode(), which calls rowFrom().
 * Decoding yields the whole list or nothing, so one malformed entry makes read() return an empty
 * list. Field names and types must agree in both directions, and a change in what a row means
 * needs a new formatVersion, or old rows pass as current.
 */
#include "history/SummaryCache.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <limits>

#include "Base/AtomicFile.h"

namespace SummaryCache {

namespace {

// Rows hold what the reader made of each file: a cache written under other
// reading rules counts as empty. 2: tests with an absurd duration or count,
// or a NUL in a text, are not stored tests. 3: durations as long, or as
// negative, as a stepped clock makes them, and counts up to what the model
// holds, are.
constexpr int formatVersion = 3;

// Whole numbers travel as decimal texts: a JSON number holds 53 bits.
QJsonValue integerText(std::int64_t value)
{
    return QString::number(value);
}
// Separate from the signed overload so that sizes and inodes above 2^63 - 1 keep their value.
QJsonValue integerText(std::uint64_t value)
{
    return QString::number(value);
}

// The reverse of integerText(). The signedness of Integer picks the parser, so each type is read
// over its full range.
template <typename Integer> std::optional<Integer> integerFrom(const QJsonValue& value)
{
    // A JSON number is refused even when it is whole, since it may already have been rounded.
    if (!value.isString()) {
        return std::nullopt;
    }
    bool ok = false;
    Integer result{};
    if constexpr (std::is_signed_v<Integer>) {
        result = value.toString().toLongLong(&ok);
    } else {
        result = value.toString().toULongLong(&ok);
    }
    // A failed parse also yields 0, so only `ok` tells a text such as "12x" from a real "0".
    return ok ? std::optional<Integer>(result) : std::nullopt;
}

QJsonObject rowObject(const TestSummaryItem& row)
{
    return QJsonObject{
        {QStringLiteral("chip"), row.chip},
        {QStringLiteral("model"), row.model},
        {QStringLiteral("date"), integerText(std::int64_t{row.date.toMSecsSinceEpoch()})},
        {QStringLiteral("duration"), row.duration},
        {QStringLiteral("sampleCount"), row.sampleCount},
        {QStringLiteral("stability"), row.stabilityPercent},
        {QStringLiteral("completed"), row.completed},
    };
}

// Gives a complete row or nothing; `url` and `id` keep their defaults for the caller to fill in.
std::optional<TestSummaryItem> rowFrom(const QJsonObject& object)
{
    const QJsonValue chip = object.value(QStringLiteral("chip"));
    const QJsonValue model = object.value(QStringLiteral("model"));
    const auto date = integerFrom<std::int64_t>(object.value(QStringLiteral("date")));
    const QJsonValue duration = object.value(QStringLiteral("duration"));
    const QJsonValue sampleCount = object.value(QStringLiteral("sampleCount"));
    const QJsonValue stability = object.value(QStringLiteral("stability"));
    const QJsonValue completed = object.value(QStringLiteral("completed"));
    if (!chip.isString() || !model.isString() || !date || !duration.isDouble() || !sampleCount.isDouble() ||
        !stability.isDouble() || !completed.isBool()) {
        return std::nullopt;
    }
    const double count = sampleCount.toDouble();
    if (count != static_cast<double>(static_cast<int>(count))) {
        return std::nullopt;
    }
    static const QTimeZone utc = QTimeZone::utc();
    TestSummaryItem row;
    row.chip = chip.toString();
    row.model = model.toString();
    // The stored number is an instant, not a wall-clock time, so a cache written in one time zone
    // shows the right local time in another.
    row.date = QDateTime::fromMSecsSinceEpoch(*date, utc).toLocalTime();
    row.duration = duration.toDouble();
    row.sampleCount = static_cast<int>(count);
    row.stabilityPercent = stability.toDouble();
    row.completed = completed.toBool();
    return row;
}

}  // namespace

QByteArray encode(const std::vector<Entry>& entries)
{
    QJsonArray files;
    for (const Entry& entry : entries) {
        const HistoryFolder::FileKey& key = entry.key;
        // A file name is a run of bytes that need not be valid UTF-8. Base64 carries it unchanged
        // ("a" becomes "YQ=="), where a direct conversion to QString could alter it and the key
        // would no longer match. An entry without a row gets an explicit null.
        files.append(QJsonObject{
            {QStringLiteral("name"), QString::fromLatin1(QByteArray::fromStdString(key.name).toBase64())},
            {QStringLiteral("size"), integerText(key.size)},
            {QStringLiteral("modified"), integerText(key.modifiedNs)},
            {QStringLiteral("changed"), integerText(key.changedNs)},
            {QStringLiteral("inode"), integerText(key.inode)},
            {QStringLiteral("row"), entry.row ? QJsonValue(rowObject(*entry.row)) : QJsonValue()},
        });
    }
    const QJsonObject root{{QStringLiteral("format"), formatVersion}, {QStringLiteral("files"), files}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<std::vector<Entry>> decode(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonObject root = document.object();
    // Bytes that do not parse give a null document and stop here. An empty "files" array passes
    // and gives an empty list, which is not the same as nothing.
    if (!document.isObject() || root.value(QStringLiteral("format")) != QJsonValue(formatVersion) ||
        !root.value(QStringLiteral("files")).isArray()) {
        return std::nullopt;
    }
    std::vector<Entry> entries;
    for (const QJsonValue value : root.value(QStringLiteral("files")).toArray()) {
        const QJsonObject file = value.toObject();
        const QJsonValue name = file.value(QStringLiteral("name"));
        const auto size = integerFrom<std::uint64_t>(file.value(QStringLiteral("size")));
        const auto modified = integerFrom<std::int64_t>(file.value(QStringLiteral("modified")));
        const auto changed = integerFrom<std::int64_t>(file.value(QStringLiteral("changed")));
        const auto inode = integerFrom<std::uint64_t>(file.value(QStringLiteral("inode")));
        const QJsonValue row = file.value(QStringLiteral("row"));
        // The "row" field must be there: null means the file is no stored test, while a missing
        // field is undefined and discards the cache.
        if (!name.isString() || !size || !modified || !changed || !inode || !(row.isNull() || row.isObject())) {
            return std::nullopt;
        }
        Entry entry{.key = {.name = QByteArray::fromBase64(name.toString().toLatin1()).toStdString(),
                            .size = *size,
                            .modifiedNs = *modified,
                            .changedNs = *changed,
                            .inode = *inode}};
        if (row.isObject()) {
            entry.row = rowFrom(row.toObject());
            // A bad row must not become an empty one: that would mark the file as no stored test
            // and keep it out of the list for as long as its key is unchanged.
            if (!entry.row) {
                return std::nullopt;
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<Entry> read(int directoryFd)
{
    const auto content = HistoryFolder::readRegularFile(HistoryFolder::openInFolder(directoryFd, fileName));
    if (!content) {
        return {};
    }
    // The byte array only borrows from `content`, which lives until the return; the decoded
    // entries own their data.
    return decode(QByteArray::fromRawData(content->bytes.data(), static_cast<qsizetype>(content->bytes.size())))
        .value_or(std::vector<Entry>{});
}

void write(int directoryFd, const std::vector<Entry>& entries)
{
    const QByteArray bytes = encode(entries);
    // The result is dropped because a failed write loses no test: the next listing reads the files
    // whose rows it does not find.
    static_cast<void>(base::writeFileAtomically(
        directoryFd, fileName, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
        {.mode = 0600, .durable = false}));
}

}  // namespace SummaryCache
