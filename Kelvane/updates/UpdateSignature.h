#pragma once

// The update module's cryptography (libsodium): strict Base64 and Ed25519
// signatures over the exact bytes of an update archive.

#include <QByteArray>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

using Ed25519PublicKey = std::array<unsigned char, 32>;

// Base64 of the standard alphabet with its trailing fill characters, and
// nothing else (no spaces, no line breaks, no URL-safe letters).
std::optional<QByteArray> decodeBase64Strict(std::string_view text);

// The public key when the text decodes strictly to exactly 32 bytes.
std::optional<Ed25519PublicKey> decodePublicKey(std::string_view base64);

// Whether the 64-byte detached signature is the key owner's over the bytes.
bool verifySignature(const QByteArray& bytes, const QByteArray& signature, const Ed25519PublicKey& key);

// The same verdict over bytes read a piece at a time, in constant memory,
// however many there are. `read` fills the buffer and returns how many bytes
// it put there: 0 at the end, -1 when reading failed (no verdict: false). A
// stop request ends the reading with false. It is at least as strict as the
// one above: the key and the signature's point must be of the curve's main
// subgroup, as every key and signature made by the maker's tool are.
using SignedBytesReader = std::function<std::ptrdiff_t(unsigned char* buffer, std::size_t room)>;
bool verifySignature(const SignedBytesReader& read, const QByteArray& signature, const Ed25519PublicKey& key,
                     const std::stop_token& stop = {});

// Over the whole contents of an open file, read from its start.
bool verifyFileSignature(int fd, const QByteArray& signature, const Ed25519PublicKey& key,
                         const std::stop_token& stop = {});
