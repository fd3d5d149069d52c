// velk-sign: what a studio runs to publish a launcher release that launchers with its public key
// accept: a key pair once, then per release the patch list (with a hash per file) and its
// signature. Stock OpenSSL checks the result as well:
//   openssl pkeyutl -verify -pubin -inkey public.pem -rawin -in list.txt -sigfile list.txt.sig
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/crypto.h"
#include "sim/file_hashes.h"
#include "sim/list_signing.h"
#include "sim/patch_list.h"

namespace fs = std::filesystem;

namespace {

constexpr char kUsage[] =
    "usage:\n"
    "  velk-sign keygen <private.pem> <public.pem>   a new Ed25519 key pair (private: mode 0600)\n"
    "  velk-sign list <folder> <base-url>             the folder's patch list, to standard output\n"
    "  velk-sign sign <private.pem> <list.txt>        writes <list.txt>.sig (64 bytes)\n"
    "  velk-sign verify <public.pem> <list.txt>       checks <list.txt>.sig and every hash\n";

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        throw Failure("cannot open " + path.string());
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw Failure("cannot read " + path.string());
    }
    return content;
}

// Created, never replaced: a key pair that is overwritten by mistake cannot be had back.
void writeNewFile(const fs::path& path, const std::string& content, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        throw Failure("cannot create " + path.string() + ": " + std::strerror(errno));
    }
    // The mode given to open() is narrowed by the umask; the private key's must be exactly 0600.
    const bool written =
        ::fchmod(fd, mode) == 0 &&
        ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        fs::remove(path);
        throw Failure("cannot write " + path.string());
    }
}

std::string pemOf(EVP_PKEY* key, bool privatePart)
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    const int written =
        privatePart ? PEM_write_bio_PKCS8PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                    : PEM_write_bio_PUBKEY(out.get(), key);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    if (written != 1 || size <= 0) {
        throw Failure("cannot write the key as PEM");
    }
    return std::string(data, static_cast<std::size_t>(size));
}

int keygen(const fs::path& privatePath, const fs::path& publicPath)
{
    for (const fs::path& path : {privatePath, publicPath}) {
        if (fs::exists(fs::symlink_status(path))) {
            throw Failure(path.string() + " exists; velk-sign never replaces a key");
        }
    }
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    if (!key) {
        throw Failure("cannot make an Ed25519 key");
    }
    writeNewFile(privatePath, pemOf(key.get(), true), 0600);
    try {
        writeNewFile(publicPath, pemOf(key.get(), false), 0644);
    } catch (...) {
        fs::remove(privatePath);
        throw;
    }
    std::cerr << "Keep " << privatePath.string() << " secret. The launcher build setting:\n"
              << "VELK_UPDATE_PUBLIC_KEY=";
    const std::string publicPem = pemOf(key.get(), false);
    const auto lineStart = publicPem.find('\n') + 1;
    std::cerr << publicPem.substr(lineStart, publicPem.find('\n', lineStart) - lineStart) << "\n";
    return 0;
}

int list(const fs::path& folder, const std::string& baseUrl)
{
    if (!fs::is_directory(folder)) {
        throw Failure(folder.string() + " is not a folder");
    }
    // Standard output may be a file inside the folder (velk-sign list dir URL > dir/list.txt);
    // the list never names itself.
    const std::string text = velk::sim::makePatchList(folder, baseUrl, "/proc/self/fd/1");
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
    if (!std::cout) {
        throw Failure("cannot write the list");
    }
    return 0;
}

int sign(const fs::path& privatePath, const fs::path& listPath)
{
    const std::string signature = velk::sim::signEd25519(readFile(privatePath), readFile(listPath));
    fs::path signaturePath = listPath;
    signaturePath += ".sig";
    const fs::path temporary = signaturePath.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(signature.data(), static_cast<std::streamsize>(signature.size()));
        out.close();
        if (!out) {
            throw Failure("cannot write " + temporary.string());
        }
    }
    fs::rename(temporary, signaturePath);
    std::cerr << "Signed: " << signaturePath.string() << "\n";
    return 0;
}

// What a launcher with the key asks of a list: the signature, by the launcher's own check, and a
// well-formed hash on every entry.
int verify(const fs::path& publicPath, const fs::path& listPath)
{
    const auto key = velk::crypto::ed25519PublicKey(QByteArray::fromStdString(readFile(publicPath)));
    if (!key) {
        throw Failure(publicPath.string() + " is no Ed25519 public key in PEM");
    }
    const std::string text = readFile(listPath);
    const std::string signature = readFile(listPath.string() + ".sig");
    if (!velk::crypto::verifyEd25519(*key, QByteArrayView(text.data(), qsizetype(text.size())),
                                     QByteArrayView(signature.data(), qsizetype(signature.size())))) {
        std::cerr << "BAD signature of " << listPath.string() << "\n";
        return 1;
    }
    std::size_t lineNumber = 0;
    std::size_t at = 0;
    int unhashed = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (++lineNumber <= 3 || line.empty()) {
            continue;
        }
        const auto hashField = [&] {
            std::size_t from = 0;
            for (int i = 0; i < 5 && from != std::string::npos; ++i) {
                from = line.find('\t', from);
                from = from == std::string::npos ? from : from + 1;
            }
            return from == std::string::npos ? std::string()
                                             : line.substr(from, line.find('\t', from) - from);
        }();
        if (!velk::crypto::parseSha256Field(QByteArrayView(hashField.data(), qsizetype(hashField.size())))) {
            std::cerr << "line " << lineNumber << " carries no sha256: hash\n";
            ++unhashed;
        }
    }
    if (unhashed > 0) {
        return 1;
    }
    std::cerr << "Good signature; every entry carries a hash\n";
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "keygen" && argc == 4) {
            return keygen(argv[2], argv[3]);
        }
        if (command == "list" && argc == 4) {
            return list(argv[2], argv[3]);
        }
        if (command == "sign" && argc == 4) {
            return sign(argv[2], argv[3]);
        }
        if (command == "verify" && argc == 4) {
            return verify(argv[2], argv[3]);
        }
    } catch (const std::exception& error) {
        std::cerr << "velk-sign: " << error.what() << "\n";
        return 1;
    }
    std::cerr << kUsage;
    return 2;
}
