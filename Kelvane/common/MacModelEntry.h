#pragma once

// The Mac model catalogue: what a person recognises for a model identifier
// (the "hw.model" value), read from the bundle's resource "mac_models.json".
// A model missing from the catalogue is not an error; callers fall back to
// the model identifier or leave the value unknown.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace platform {
class Bundle;
}

struct MacModelEntry {
    QString name;                  // "name"
    QString chip;                  // "chip"
    std::optional<int> year;       // "year"
    std::optional<QString> image;  // "image": file name of the Mac's picture
    std::optional<int> ne_cores;   // "ne_cores": Neural Engine core count

    // The row of the main bundle's catalogue for the model identifier
    // (exact, case-sensitive), or nothing. Reads and decodes the file on
    // every call; never logs.
    static std::optional<MacModelEntry> lookup(const QString& model);
    // The same, in the catalogue of the given bundle.
    static std::optional<MacModelEntry> lookup(const QString& model, const platform::Bundle& bundle);

    // Decodes a whole catalogue: all or nothing. A row that lacks "name" or
    // "chip", or holds a value of the wrong type, empties it; a null optional
    // value reads as absent; other keys are ignored.
    static std::optional<QHash<QString, MacModelEntry>> decodeCatalogue(const QByteArray& bytes);
};
