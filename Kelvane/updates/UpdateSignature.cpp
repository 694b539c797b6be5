#include "updates/UpdateSignature.h"

#include <sodium.h>

namespace {

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

std::optional<QByteArray> decodeBase64Strict(std::string_view text)
{
    if (!sodiumReady() || text.empty() || text.size() % 4 != 0) {
        return std::nullopt;
    }
    QByteArray bytes(static_cast<qsizetype>(text.size() / 4 * 3), '\0');
    std::size_t length = 0;
    const char* end = nullptr;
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
    if (!bytes || bytes->size() != crypto_sign_PUBLICKEYBYTES) {
        return std::nullopt;
    }
    Ed25519PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

bool verifySignature(const QByteArray& bytes, const QByteArray& signature, const Ed25519PublicKey& key)
{
    if (!sodiumReady() || signature.size() != crypto_sign_BYTES) {
        return false;
    }
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(bytes.constData()),
                                       static_cast<unsigned long long>(bytes.size()), key.data()) == 0;
}
