#include "platform/crypto.h"

#include <algorithm>
#include <stdexcept>

#include <gcrypt.h>

namespace velk::crypto {

namespace {
// libgcrypt must be told once, before any use, that no secret memory is needed: the launcher
// only hashes and verifies, and holds no private key.
bool ready()
{
    static const bool initialised = [] {
        if (!gcry_check_version(GCRYPT_VERSION)) {
            return false;
        }
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    return initialised;
}

// Frees an S-expression at the end of a scope.
struct Sexp {
    gcry_sexp_t value = nullptr;
    ~Sexp() { gcry_sexp_release(value); }
};
} // namespace

struct Sha256::State {
    gcry_md_hd_t handle = nullptr;

    State()
    {
        if (!ready() || gcry_md_open(&handle, GCRY_MD_SHA256, 0) != 0) {
            throw std::runtime_error("SHA-256 is not available");
        }
    }
    ~State() { gcry_md_close(handle); }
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
    gcry_md_write(m_state->handle, data, size);
}

Sha256Digest Sha256::finish()
{
    Sha256Digest digest{};
    const unsigned char* result = gcry_md_read(m_state->handle, GCRY_MD_SHA256);
    if (!result) {
        throw std::runtime_error("SHA-256 finish failed");
    }
    std::copy(result, result + digest.size(), digest.begin());
    gcry_md_reset(m_state->handle);
    return digest;
}

namespace detail {
bool verifyEd25519Raw(QByteArrayView publicKey32, QByteArrayView message, QByteArrayView signature64)
{
    if (!ready()) {
        return false;
    }
    Sexp key;
    Sexp data;
    Sexp signature;
    const int half = static_cast<int>(signature64.size() / 2);
    if (gcry_sexp_build(&key.value, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        static_cast<int>(publicKey32.size()), publicKey32.data()) != 0 ||
        gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(message.size()), message.data()) != 0 ||
        gcry_sexp_build(&signature.value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", half,
                        signature64.data(), half, signature64.data() + half) != 0) {
        return false;
    }
    return gcry_pk_verify(signature.value, data.value, key.value) == 0;
}
} // namespace detail

} // namespace velk::crypto
