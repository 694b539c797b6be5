#pragma once

// The signed update feed: a JSON object served over https,
//
//   { "items": [ { "version": string, "build": integer, "url": string,
//                  "length": integer, "edSignature": string, "notes": string? } ] }
//
// "url" is the https address of the update archive, "length" its exact size
// in bytes and "edSignature" the Base64 Ed25519 signature of its exact bytes
// made with the private key that matches the application's public key. The
// feed itself only points at archives; what counts is the signature, checked
// before anything reads an archive. Decoding is strict like the status
// document's: a missing key, another type or a number that is not whole
// makes the feed unreadable; an item whose address is not https, whose
// length is not positive or whose signature is not 64 bytes of Base64 too.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

struct UpdateItem {
    QString version;
    std::int64_t build = 0;
    QUrl archiveURL;
    std::int64_t length = 0;
    QByteArray signature;  // 64 bytes
    QString notes;

    bool operator==(const UpdateItem&) const = default;
};

struct UpdateFeed {
    std::vector<UpdateItem> items;

    static std::optional<UpdateFeed> decode(const QByteArray& json);
    // The newest item above the running build, if any.
    std::optional<UpdateItem> newestAbove(std::int64_t runningBuild) const;
};
