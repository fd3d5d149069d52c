#include "platform/crypto.h"

namespace velk::crypto {

namespace {
constexpr char kFieldPrefix[] = "sha256:";
constexpr qsizetype kFieldPrefixSize = sizeof(kFieldPrefix) - 1;
constexpr char kHexDigits[] = "0123456789abcdef";

// An Ed25519 SubjectPublicKeyInfo is always this DER prefix (sequence, algorithm 1.3.101.112, bit
// string of 33 bytes with no unused bits) followed by the 32 key bytes.
constexpr unsigned char kSpkiPrefix[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                         0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
constexpr qsizetype kSpkiPrefixSize = sizeof(kSpkiPrefix);
constexpr qsizetype kSpkiSize = kSpkiPrefixSize + kEd25519PublicKeySize;

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::optional<QByteArrayView> rawKey(QByteArrayView key)
{
    if (key.size() == kEd25519PublicKeySize) {
        return key;
    }
    if (key.size() == kSpkiSize &&
        key.first(kSpkiPrefixSize) ==
            QByteArrayView(reinterpret_cast<const char*>(kSpkiPrefix), kSpkiPrefixSize)) {
        return key.sliced(kSpkiPrefixSize);
    }
    return std::nullopt;
}
} // namespace

Sha256Digest Sha256::of(QByteArrayView data)
{
    Sha256 hash;
    hash.update(data);
    return hash.finish();
}

QByteArray sha256Field(const Sha256Digest& digest)
{
    QByteArray field(kFieldPrefix, kFieldPrefixSize);
    field.reserve(kFieldPrefixSize + 2 * qsizetype(digest.size()));
    for (const unsigned char byte : digest) {
        field.append(kHexDigits[byte >> 4]);
        field.append(kHexDigits[byte & 0xf]);
    }
    return field;
}

std::optional<Sha256Digest> parseSha256Field(QByteArrayView field)
{
    Sha256Digest digest{};
    if (field.size() != kFieldPrefixSize + 2 * qsizetype(digest.size()) || !field.startsWith(kFieldPrefix)) {
        return std::nullopt;
    }
    const QByteArrayView hex = field.sliced(kFieldPrefixSize);
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = hexValue(hex[2 * i]);
        const int low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return digest;
}

std::optional<QByteArray> ed25519PublicKey(QByteArrayView text)
{
    constexpr QByteArrayView begin = "-----BEGIN PUBLIC KEY-----";
    constexpr QByteArrayView end = "-----END PUBLIC KEY-----";
    QByteArray base64;
    // Text around the armour is allowed, as OpenSSL allows it: key files often explain themselves.
    if (const qsizetype from = text.indexOf(begin); from >= 0) {
        const qsizetype to = text.indexOf(end, from + begin.size());
        if (to < 0) {
            return std::nullopt;
        }
        base64 = text.sliced(from + begin.size(), to - from - begin.size()).toByteArray();
        base64.replace('\r', QByteArray()).replace('\n', QByteArray());
    } else {
        base64 = text.trimmed().toByteArray();
    }
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    // The raw key alone is 32 bytes too, but it does not say which algorithm it belongs to.
    if (!decoded || decoded.decoded.size() != kSpkiSize) {
        return std::nullopt;
    }
    const auto key = rawKey(decoded.decoded);
    if (!key) {
        return std::nullopt;
    }
    return key->toByteArray();
}

bool verifyEd25519(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature)
{
    const auto key = rawKey(publicKey);
    if (!key || signature.size() != kEd25519SignatureSize) {
        return false;
    }
    return detail::verifyEd25519Raw(*key, message, signature);
}

} // namespace velk::crypto
