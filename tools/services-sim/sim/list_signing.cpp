/*
 * Signs messages with Ed25519 through OpenSSL and builds the signed lines that announce a new
 * public key. Every PEM text passes through one reader that accepts no other key type. A key
 * statement encodes the new key, signs a message made of the sequence and that encoding, and joins
 * all three into one line. Failures are thrown as exceptions, and OpenSSL's error queue is emptied
 * first.
 */
#include "sim/list_signing.h"

#include <memory>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace velk::sim {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// A private key in PEM, or with `publicKey` a public one (or a private one's public half).
Key readEd25519(std::string_view pem, bool publicKey)
{
    // Makes a fresh reader over the same bytes for each attempt, because the first PEM read
    // consumes its input.
    const auto open = [&pem] {
        return std::unique_ptr<BIO, decltype(&BIO_free)>(
            BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    };
    auto input = open();
    Key key(input ? PEM_read_bio_PrivateKey(input.get(), nullptr, nullptr, nullptr) : nullptr,
            &EVP_PKEY_free);
    if (!key && publicKey) {
        // The error queue belongs to the thread and outlives this call; a leftover from the failed
        // first attempt could be taken for a later failure.
        ERR_clear_error();
        input = open();
        key.reset(input ? PEM_read_bio_PUBKEY(input.get(), nullptr, nullptr, nullptr) : nullptr);
    }
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        ERR_clear_error();
        throw std::runtime_error(publicKey ? "not an Ed25519 key in PEM"
                                           : "not an Ed25519 private key in PEM");
    }
    return key;
}

std::string base64(const std::string& bytes)
{
    // Four characters for each started group of three bytes, plus one for the terminating zero
    // that EVP_EncodeBlock writes. A 64-byte signature needs 88 + 1; the resize below drops the
    // zero.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

} // namespace

std::string signEd25519(std::string_view privateKeyPem, std::string_view message)
{
    const Key key = readEd25519(privateKeyPem, false);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    // Ed25519 hashes internally, so no digest is named and the message goes in with a single call.
    // `size` holds the buffer's capacity on entry and the written length afterwards.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        size != signature.size()) {
        ERR_clear_error();
        throw std::runtime_error("signing failed");
    }
    return signature;
}

std::string publicKeyBase64(std::string_view keyPem)
{
    const Key key = readEd25519(keyPem, true);
    // The first call only measures. The second writes and moves `out` past the end, which is why
    // it gets a pointer of its own.
    const int size = i2d_PUBKEY(key.get(), nullptr);
    std::string der(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (size <= 0 || i2d_PUBKEY(key.get(), &out) != size) {
        ERR_clear_error();
        throw std::runtime_error("cannot write the public key");
    }
    return base64(der);
}

// These exact bytes are signed, line feeds included, so a verifier must rebuild them identically.
std::string keyStatementMessage(long long sequence, std::string_view keyBase64)
{
    return "VELK key statement\n" + std::to_string(sequence) + " " + std::string(keyBase64) + "\n";
}

std::string keyStatement(long long sequence, std::string_view newKeyPem, std::string_view signerPrivateKeyPem)
{
    // Encoded once and used both in the line and in the signed message, so the two cannot differ.
    const std::string key = publicKeyBase64(newKeyPem);
    return std::to_string(sequence) + " " + key + " " +
           base64(signEd25519(signerPrivateKeyPem, keyStatementMessage(sequence, key)));
}

} // namespace velk::sim
