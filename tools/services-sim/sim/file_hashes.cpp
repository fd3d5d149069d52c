/*
 * Computes SHA-256 digests with OpenSSL and remembers each one under its path, with the size and
 * time the caller passed in. A lookup compares those two values under the lock; on a mismatch the
 * lock is released, the file is read, and the lock is taken again to store the result. The cache
 * does not query the file's attributes itself, so callers must pass current ones.
 */
#include "sim/file_hashes.h"

#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

namespace velk::sim {

std::string fileSha256Hex(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    std::vector<char> buffer(1 << 20);
    // The last read usually comes up short and fails the stream, yet still delivers bytes, so
    // gcount() decides what is hashed. An empty file gets the digest of no bytes.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) {
            EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
        }
    }
    // A read error also ends the loop but leaves eof unset; without this check the hash of a
    // partial file would be returned.
    if (!in.eof()) {
        throw std::runtime_error("cannot read " + file.string());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context.get(), digest, &size);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0xf];
    }
    return hex;
}

std::string FileHashes::sha256Hex(const std::filesystem::path& file, std::uintmax_t size,
                                  std::filesystem::file_time_type modified)
{
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_known.find(file);
        if (found != m_known.end() && found->second.size == size && found->second.modified == modified) {
            return found->second.hex;
        }
    }
    // Hashed without the lock, so that one big file does not hold up the lists of other trees.
    std::string hex = fileSha256Hex(file);
    // Two threads that miss on the same path both hash the file, and the later one replaces the
    // entry.
    std::lock_guard lock(m_mutex);
    m_known[file] = Known{size, modified, hex};
    return hex;
}

} // namespace velk::sim
