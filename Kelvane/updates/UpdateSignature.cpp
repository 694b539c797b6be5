/*
 * Decodes keys and checks Ed25519 signatures, over bytes in memory or over a stream.
 * decodePublicKey rests on decodeBase64Strict, and verifyFileSignature hands a descriptor's
 * contents to the streaming verifySignature, which works out the signature equation itself so that
 * the message can be hashed in pieces. Failures come back as nullopt or false, without a reason.
 */
#include "updates/UpdateSignature.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <algorithm>

namespace {

// sodium_init() returns 1 when the library is already initialised, so only a negative result
// counts as failure. The static keeps the first answer for the whole process.
bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Lets '=' through at any position; whether the fill stands where it may is left to the decoder.
bool isBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

}  // namespace

std::optional<QByteArray> decodeBase64Strict(std::string_view text)
{
    // Text without its fill is refused here: "QUI=" passes, "QUI" does not. Empty text is a
    // failure too, not an empty result.
    if (!sodiumReady() || text.empty() || text.size() % 4 != 0) {
        return std::nullopt;
    }
    // libsodium (1.0.18) reads every byte above 0x7F as a digit: only the
    // alphabet and the fill character reach it.
    if (!std::all_of(text.begin(), text.end(), isBase64Character)) {
        return std::nullopt;
    }
    // Room for the most the text can hold: the 44 characters of a 32-byte key reserve 33 bytes,
    // and the decoder's length cuts that to 32 below.
    QByteArray bytes(static_cast<qsizetype>(text.size() / 4 * 3), '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium reports success even when it stopped early, so the pointer
    // must have reached the end of the text.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<std::size_t>(bytes.size()),
                          text.data(), text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.truncate(static_cast<qsizetype>(length));
    return bytes;
}

std::optional<Ed25519PublicKey> decodePublicKey(std::string_view base64)
{
    const std::optional<QByteArray> bytes = decodeBase64Strict(base64);
    // The size must match exactly, as the copy below writes into a fixed array of 32 bytes.
    if (!bytes || bytes->size() != crypto_sign_PUBLICKEYBYTES) {
        return std::nullopt;
    }
    Ed25519PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

bool verifySignature(const QByteArray& bytes, const QByteArray& signature, const Ed25519PublicKey& key)
{
    // The libsodium call takes no signature length and reads 64 bytes regardless, so a shorter
    // array must not get there.
    if (!sodiumReady() || signature.size() != crypto_sign_BYTES) {
        return false;
    }
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(bytes.constData()),
                                       static_cast<unsigned long long>(bytes.size()), key.data()) == 0;
}

namespace {

// Whether a little-endian 32-byte scalar is below the order of the curve's
// main subgroup, L = 2^252 + 27742317777372353535851937790883648493.
bool isCanonicalScalar(const unsigned char* s)
{
    static constexpr unsigned char order[32] = {
        0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
    };
    // Compares from the most significant byte, which is the last: a top byte of 0x0f is below 0x10
    // and settles it at once. A scalar equal to L runs through the loop and is refused.
    for (int index = 31; index >= 0; --index) {
        if (s[index] != order[index]) {
            return s[index] < order[index];
        }
    }
    return false;
}

}  // namespace

bool verifySignature(const SignedBytesReader& read, const QByteArray& signature, const Ed25519PublicKey& key,
                     const std::stop_token& stop)
{
    if (!sodiumReady() || signature.size() != crypto_sign_BYTES) {
        return false;
    }
    // The signature is R (a point) and S (a scalar); it holds when
    // [S]B = R + [k]A, with k = SHA-512(R || A || message) mod L, A the key
    // and B the base point. Only the hash needs the message, and it takes it
    // a piece at a time.
    const auto* r = reinterpret_cast<const unsigned char*>(signature.constData());
    const unsigned char* s = r + 32;
    // S + L would satisfy the same equation as S, so without the range check one signature could
    // be written in several ways.
    if (!isCanonicalScalar(s) || crypto_core_ed25519_is_valid_point(r) != 1 ||
        crypto_core_ed25519_is_valid_point(key.data()) != 1) {
        return false;
    }
    crypto_hash_sha512_state hash;
    crypto_hash_sha512_init(&hash);
    crypto_hash_sha512_update(&hash, r, 32);
    crypto_hash_sha512_update(&hash, key.data(), key.size());
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        // Looked at before each piece, so a stop takes effect after at most one read of up to 1
        // MiB.
        if (stop.stop_requested()) {
            return false;
        }
        const std::ptrdiff_t count = read(buffer.data(), buffer.size());
        if (count < 0) {
            return false;
        }
        // Zero ends the message for good: a reader that returned it for "nothing yet" would have a
        // shortened message checked.
        if (count == 0) {
            break;
        }
        crypto_hash_sha512_update(&hash, buffer.data(), static_cast<unsigned long long>(count));
    }
    unsigned char digest[crypto_hash_sha512_BYTES];
    crypto_hash_sha512_final(&hash, digest);
    unsigned char k[crypto_core_ed25519_SCALARBYTES];
    crypto_core_ed25519_scalar_reduce(k, digest);

    // The noclamp variants below use S and k exactly as they are; clamping would change their bits
    // and break the equation.
    unsigned char sB[crypto_core_ed25519_BYTES];
    unsigned char kA[crypto_core_ed25519_BYTES];
    unsigned char rkA[crypto_core_ed25519_BYTES];
    // Each fails only for a zero scalar or a result at infinity, which no
    // genuine signature gives.
    if (crypto_scalarmult_ed25519_base_noclamp(sB, s) != 0 ||
        crypto_scalarmult_ed25519_noclamp(kA, k, key.data()) != 0 || crypto_core_ed25519_add(rkA, r, kA) != 0) {
        return false;
    }
    return sodium_memcmp(sB, rkA, sizeof sB) == 0;
}

// pread takes its own offset, so the descriptor's position neither matters nor moves. The
// descriptor must allow seeking and stays open for the caller.
bool verifyFileSignature(int fd, const QByteArray& signature, const Ed25519PublicKey& key, const std::stop_token& stop)
{
    off_t offset = 0;
    return verifySignature(
        [fd, &offset](unsigned char* buffer, std::size_t room) -> std::ptrdiff_t {
            for (;;) {
                const ssize_t count = ::pread(fd, buffer, room, offset);
                if (count < 0 && errno == EINTR) {
                    continue;
                }
                // A short read moves the offset only by what arrived, and the next call goes on
                // from there.
                if (count > 0) {
                    offset += count;
                }
                return count;
            }
        },
        signature, key, stop);
}
