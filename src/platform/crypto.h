#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QByteArrayView>

// Hashes and signatures of what the launcher downloads. Behind this seam sits the platform's
// library (OpenSSL on Linux, libgcrypt on Windows), both of which use the processor's SHA
// instructions, so hashing keeps up with a fast download.
namespace velk::crypto {

using Sha256Digest = std::array<unsigned char, 32>;

inline constexpr qsizetype kEd25519PublicKeySize = 32;
inline constexpr qsizetype kEd25519SignatureSize = 64;

// SHA-256 over data that arrives in pieces. Creating one costs no more than an allocation, so a
// file's transfer may keep one of its own. A moved-from object may only be assigned or destroyed.
// Throws std::runtime_error when the library cannot provide the hash (out of memory).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;

    void update(const char* data, std::size_t size);
    void update(QByteArrayView data) { update(data.data(), static_cast<std::size_t>(data.size())); }
    // The digest of everything fed since construction or the last finish(); starts over empty.
    Sha256Digest finish();

    static Sha256Digest of(QByteArrayView data);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// "sha256:" and the digest in lower-case hex: the form a patch-list entry carries.
QByteArray sha256Field(const Sha256Digest& digest);
// The digest of exactly that form; absent for anything else (upper-case digits, another length,
// another prefix, blanks), so that a list cannot name a hash the launcher reads differently.
std::optional<Sha256Digest> parseSha256Field(QByteArrayView field);

// The raw 32-byte Ed25519 key of a SubjectPublicKeyInfo given as PEM text ("-----BEGIN PUBLIC
// KEY-----" ...) or as the base64 of its DER alone (the PEM's middle line, the form the build
// setting holds); absent for anything else, a key of another algorithm included.
std::optional<QByteArray> ed25519PublicKey(QByteArrayView text);

// Whether `signature` (64 bytes, as RFC 8032 writes it) is the Ed25519 signature of `message`
// under `publicKey`: the raw 32 bytes or the SubjectPublicKeyInfo DER. False for a key or a
// signature of another size or form.
bool verifyEd25519(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);

namespace detail {
// The library's verification with a key and a signature of the right sizes.
bool verifyEd25519Raw(QByteArrayView publicKey32, QByteArrayView message, QByteArrayView signature64);
} // namespace detail

} // namespace velk::crypto
