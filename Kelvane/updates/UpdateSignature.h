#pragma once

// The update module's cryptography (libsodium): strict Base64 and Ed25519
// signatures over the exact bytes of an update archive.

#include <QByteArray>

#include <array>
#include <optional>
#include <string_view>

using Ed25519PublicKey = std::array<unsigned char, 32>;

// Base64 of the standard alphabet with its trailing fill characters, and
// nothing else (no spaces, no line breaks, no URL-safe letters).
std::optional<QByteArray> decodeBase64Strict(std::string_view text);

// The public key when the text decodes strictly to exactly 32 bytes.
std::optional<Ed25519PublicKey> decodePublicKey(std::string_view base64);

// Whether the 64-byte detached signature is the key owner's over the bytes.
bool verifySignature(const QByteArray& bytes, const QByteArray& signature, const Ed25519PublicKey& key);
