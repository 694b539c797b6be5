/*
 * Finds a Mac's row by decoding the whole JSON catalogue, an object keyed by model identifier, and
 * then searching it. The one-argument lookup picks the main bundle and passes it on; the other
 * reads the resource bytes, hands them to decodeCatalogue and looks for the key. No state is kept
 * between calls, and an unreadable resource, a bad catalogue and an unknown model all give the
 * same empty result.
 */
#include "common/MacModelEntry.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "common/BundleResource.h"
#include "Platform/Bundle.h"
#include "common/StrictJson.h"

namespace {

std::optional<MacModelEntry> decodeEntry(const QJsonValue& value)
{
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    auto name = strictjson::requiredString(object, QStringLiteral("name"));
    auto chip = strictjson::requiredString(object, QStringLiteral("chip"));
    MacModelEntry entry;
    // Name and chip are tested first, which is what permits the dereferences below. The optional
    // fields are filled in place, so a failure midway leaves a partly filled entry, which is
    // dropped.
    if (!name || !chip || !strictjson::optionalInt(object, QStringLiteral("year"), entry.year) ||
        !strictjson::optionalString(object, QStringLiteral("image"), entry.image) ||
        !strictjson::optionalInt(object, QStringLiteral("ne_cores"), entry.ne_cores)) {
        return std::nullopt;
    }
    entry.name = std::move(*name);
    entry.chip = std::move(*chip);
    return entry;
}

}  // namespace

std::optional<QHash<QString, MacModelEntry>> MacModelEntry::decodeCatalogue(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Valid JSON with an array at the top is refused too.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    QHash<QString, MacModelEntry> catalogue;
    catalogue.reserve(object.size());
    for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
        auto entry = decodeEntry(member.value());
        if (!entry) {
            return std::nullopt;
        }
        catalogue.emplace(member.key(), std::move(*entry));
    }
    return catalogue;
}

std::optional<MacModelEntry> MacModelEntry::lookup(const QString& model, const platform::Bundle& bundle)
{
    const auto bytes = readBundleResource(bundle, "mac_models", "json");
    if (!bytes) {
        return std::nullopt;
    }
    const auto catalogue = decodeCatalogue(*bytes);
    if (!catalogue) {
        return std::nullopt;
    }
    const auto found = catalogue->constFind(model);
    if (found == catalogue->constEnd()) {
        return std::nullopt;
    }
    // Copied out, because the catalogue is destroyed on return.
    return *found;
}

std::optional<MacModelEntry> MacModelEntry::lookup(const QString& model)
{
    const auto bundle = platform::Bundle::main();
    if (!bundle) {
        return std::nullopt;
    }
    return lookup(model, *bundle);
}
