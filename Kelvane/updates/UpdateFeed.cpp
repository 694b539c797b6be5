#include "updates/UpdateFeed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "updates/StatusDocument.h"
#include "updates/UpdateSignature.h"

namespace {

std::optional<UpdateItem> decodeItem(const QJsonValue& value)
{
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    const QJsonValue version = object.value(QLatin1String("version"));
    const std::optional<std::int64_t> build = jsonWholeNumber(object.value(QLatin1String("build")));
    const QJsonValue url = object.value(QLatin1String("url"));
    const std::optional<std::int64_t> length = jsonWholeNumber(object.value(QLatin1String("length")));
    const QJsonValue signature = object.value(QLatin1String("edSignature"));
    const QJsonValue notes = object.value(QLatin1String("notes"));
    if (!version.isString() || !build || !url.isString() || !length || *length <= 0 || !signature.isString() ||
        !(notes.isUndefined() || notes.isNull() || notes.isString())) {
        return std::nullopt;
    }
    const QUrl archiveURL(url.toString(), QUrl::StrictMode);
    if (!archiveURL.isValid() || archiveURL.scheme() != QLatin1String("https") || archiveURL.host().isEmpty()) {
        return std::nullopt;
    }
    const std::optional<QByteArray> signatureBytes = decodeBase64Strict(signature.toString().toStdString());
    if (!signatureBytes || signatureBytes->size() != 64) {
        return std::nullopt;
    }
    return UpdateItem{
        .version = version.toString(),
        .build = *build,
        .archiveURL = archiveURL,
        .length = *length,
        .signature = *signatureBytes,
        .notes = notes.toString(),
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
    for (const QJsonValue& element : items.toArray()) {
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
        if (item.build > runningBuild && (!newest || item.build > newest->build)) {
            newest = &item;
        }
    }
    return newest ? std::optional<UpdateItem>(*newest) : std::nullopt;
}
