#include "platform/crypto.h"

#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>

namespace velk::crypto {

namespace {
// Fetched once: an explicit fetch spares every digest the provider look-up by name.
const EVP_MD* sha256Method()
{
    static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method;
}

// OpenSSL keeps failures in a per-thread queue that libcurl reads on the same thread; a failed
// check here must leave nothing in it.
[[noreturn]] void fail(const char* what)
{
    ERR_clear_error();
    throw std::runtime_error(what);
}
} // namespace

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;

    State()
        : context(EVP_MD_CTX_new())
    {
        if (!context || !sha256Method() || EVP_DigestInit_ex(context, sha256Method(), nullptr) != 1) {
            EVP_MD_CTX_free(context);
            fail("SHA-256 is not available");
        }
    }
    ~State() { EVP_MD_CTX_free(context); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

Sha256::Sha256()
    : m_state(std::make_unique<State>())
{
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::update(const char* data, std::size_t size)
{
    if (size > 0 && EVP_DigestUpdate(m_state->context, data, size) != 1) {
        fail("SHA-256 update failed");
    }
}

Sha256Digest Sha256::finish()
{
    Sha256Digest digest{};
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(m_state->context, digest.data(), &written) != 1 || written != digest.size() ||
        EVP_DigestInit_ex(m_state->context, sha256Method(), nullptr) != 1) {
        fail("SHA-256 finish failed");
    }
    return digest;
}

namespace detail {
bool verifyEd25519Raw(QByteArrayView publicKey32, QByteArrayView message, QByteArrayView signature64)
{
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(publicKey32.data()),
                                                static_cast<std::size_t>(publicKey32.size()));
    EVP_MD_CTX* context = key ? EVP_MD_CTX_new() : nullptr;
    const bool good = context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                      EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature64.data()),
                                       static_cast<std::size_t>(signature64.size()),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       static_cast<std::size_t>(message.size())) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return good;
}
} // namespace detail

} // namespace velk::crypto
