#pragma once

#include <string>
#include <string_view>

namespace velk::sim {

// The raw 64-byte Ed25519 signature of `message` (RFC 8032, what `openssl pkeyutl -sign -rawin`
// writes) with a PKCS#8 private key in PEM; text before the PEM armour is allowed. Throws
// std::runtime_error for a key that cannot be read or is no Ed25519 key.
std::string signEd25519(std::string_view privateKeyPem, std::string_view message);

} // namespace velk::sim
