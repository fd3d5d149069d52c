#pragma once

#include <string>
#include <string_view>

namespace velk::sim {

// The raw 64-byte Ed25519 signature of `message` (RFC 8032, what `openssl pkeyutl -sign -rawin`
// writes) with a PKCS#8 private key in PEM; text before the PEM armour is allowed. Throws
// std::runtime_error for a key that cannot be read or is no Ed25519 key.
std::string signEd25519(std::string_view privateKeyPem, std::string_view message);

// The base64 of the DER SubjectPublicKeyInfo of an Ed25519 key given in PEM, public or private
// (of a private key, its public half): the form of the launcher's build setting. Throws
// std::runtime_error for anything else.
std::string publicKeyBase64(std::string_view keyPem);

// What a key statement signs: that the studio's key number `sequence` is `keyBase64`. The first
// line keeps the signature from passing for that of anything else the studio signs.
std::string keyStatementMessage(long long sequence, std::string_view keyBase64);

// One line of a "<list>.keys" file, "<sequence> <key> <signature>", without its line end: the
// statement that the studio's key number `sequence` is the public key `newKeyPem`, signed with
// `signerPrivateKeyPem`, the key the launcher trusts until then. Throws std::runtime_error for a
// key that cannot be read.
std::string keyStatement(long long sequence, std::string_view newKeyPem,
                         std::string_view signerPrivateKeyPem);

} // namespace velk::sim
