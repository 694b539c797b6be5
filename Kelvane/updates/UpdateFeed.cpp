/*
 * Turns the feed's JSON into update items and picks the one to offer. decode() passes each element
 * to decodeItem() and gives up on the whole feed at the first bad one, so a caller gets either a
 * fully checked list or nothing. newestAbove() then searches that list without relying on its
 * order.
 */
#include "updates/UpdateFeed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "common/StrictJson.h"
#include "updates/UpdateSignature.h"

namespace {

std::optional<UpdateItem> decodeItem(const QJsonValue& value)
{
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    const std::optional<QString> version = strictjson::requiredString(object, QStringLiteral("version"));
    const std::optional<std::int64_t> build = strictjson::wholeNumber(object.value(QLatin1String("build")));
    const std::optional<QString> url = strictjson::requiredString(object, QStringLiteral("url"));
    const std::optional<std::int64_t> length = strictjson::wholeNumber(object.value(QLatin1String("length")));
    const std::optional<QString> signature = strictjson::requiredString(object, QStringLiteral("edSignature"));
    std::optional<QString> notes;
    // The presence of the length is tested before its value is read. Notes may be missing, but
    // notes of a wrong type refuse the item.
    if (!version || !build || !url || !length || *length <= 0 || !signature ||
        !strictjson::optionalString(object, QStringLiteral("notes"), notes)) {
        return std::nullopt;
    }
    const QUrl archiveURL(*url, QUrl::StrictMode);
    if (!archiveURL.isValid() || archiveURL.scheme() != QLatin1String("https") || archiveURL.host().isEmpty()) {
        return std::nullopt;
    }
    const std::optional<QByteArray> signatureBytes = decodeBase64Strict(signature->toStdString());
    // Checked on the decoded bytes: 64 of them take 88 Base64 characters with padding.
    if (!signatureBytes || signatureBytes->size() != 64) {
        return std::nullopt;
    }
    return UpdateItem{
        .version = *version,
        .build = *build,
        .archiveURL = archiveURL,
        .length = *length,
        .signature = *signatureBytes,
        .notes = notes.value_or(QString()),
    };
}

}  // namespace

std::optional<UpdateFeed> UpdateFeed::decode(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonValue items = document.object().value(QLatin1String("items"));
    if (!items.isArray()) {
        return std::nullopt;
    }
    UpdateFeed feed;
    // An empty array is a valid feed without items, which leads to "up to date" and not to a
    // failed check.
    for (const QJsonValue element : items.toArray()) {
        std::optional<UpdateItem> item = decodeItem(element);
        if (!item) {
            return std::nullopt;
        }
        feed.items.push_back(std::move(*item));
    }
    return feed;
}

std::optional<UpdateItem> UpdateFeed::newestAbove(std::int64_t runningBuild) const
{
    const UpdateItem* newest = nullptr;
    for (const UpdateItem& item : items) {
        // Strictly greater in both tests: the given build itself is not returned, and of two items
        // with the same build the first wins. For builds 9, 12 and 11 above 10, the result is 12.
        if (item.build > runningBuild && (!newest || item.build > newest->build)) {
            newest = &item;
        }
    }
    return newest ? std::optional<UpdateItem>(*newest) : std::nullopt;
}
