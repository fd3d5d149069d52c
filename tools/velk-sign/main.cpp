// velk-sign: what a studio runs to publish a release that launchers with its public key accept: a
// key pair once, then per release the patch list (with a hash per file and its release line) and
// its signature, and when the studio moves to a new key, the statement that names it. Stock
// OpenSSL checks a list's signature as well:
//   openssl pkeyutl -verify -pubin -inkey public.pem -rawin -in list.txt -sigfile list.txt.sig
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QDateTime>

#include "app/patch/key_statement.h"
#include "app/patch/list_signature.h"
#include "app/patch/patch_list.h"
#include "platform/crypto.h"
#include "sim/file_hashes.h"
#include "sim/list_signing.h"
#include "sim/patch_list.h"

namespace fs = std::filesystem;

namespace {

// Printed after the message of a Usage error, and alone when no command matches; both exit with 2.
// Its figures are written out by hand: the 30 days repeat kDefaultValidDays and the default
// sequence repeats the clock reading in list(), so a change there needs one here.
constexpr char kUsage[] =
    "usage:\n"
    "  velk-sign keygen <private.pem> <public.pem>   a new Ed25519 key pair (private: mode 0600)\n"
    "  velk-sign list [--sequence N] [--expires DATE | --valid-days N] <folder> <base-url>\n"
    "                                                 the folder's patch list, to standard output;\n"
    "                                                 its release sequence is N (default: the time\n"
    "                                                 in seconds, so each list is above the last),\n"
    "                                                 it expires at DATE (2027-01-31T00:00:00Z) or\n"
    "                                                 after N days (default 30)\n"
    "  velk-sign sign <private.pem> <list.txt>        writes <list.txt>.sig (64 bytes)\n"
    "  velk-sign verify <public.pem> <list.txt>       checks <list.txt>.sig (through <list.txt>.keys\n"
    "                                                 when there is one), every hash and the expiry\n"
    "  velk-sign rotate --key <private.pem> --new-public <public.pem> [--sequence N] <file.keys>\n"
    "                                                 appends the statement, signed with the key\n"
    "                                                 launchers trust now, that names the new key\n";

constexpr int kDefaultValidDays = 30;
constexpr long long kMaxSequence = 999999999999999999; // 18 digits, what launchers read

// The command was well formed but could not be carried out. main catches it as a std::exception:
// the message alone and exit code 1, without the usage text that a Usage error brings.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads in binary and keeps each byte, line ends and zero bytes included, because signatures are
// made and checked over exactly these bytes.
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
    // O_EXCL with O_CREAT makes the check for an existing file and the creation one step, so a
    // file that appears after keygen's own check is still not overwritten. A symbolic link at the
    // path fails as well, wherever it points.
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
    // The file is one this call created, so removing it loses nothing older, and a leftover would
    // make the next keygen refuse the path.
    if (!written) {
        fs::remove(path);
        throw Failure("cannot write " + path.string());
    }
}

// Gives the key as PEM text: unencrypted PKCS#8 for the private part (no cipher and no passphrase
// are passed, so the file's mode is its protection), or the public key alone.
std::string pemOf(EVP_PKEY* key, bool privatePart)
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    const int written =
        privatePart ? PEM_write_bio_PKCS8PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                    : PEM_write_bio_PUBKEY(out.get(), key);
    char* data = nullptr;
    // data points into memory that the BIO owns, so the bytes are copied into the returned string
    // before the BIO is freed on leaving.
    const long size = BIO_get_mem_data(out.get(), &data);
    if (written != 1 || size <= 0) {
        throw Failure("cannot write the key as PEM");
    }
    return std::string(data, static_cast<std::size_t>(size));
}

int keygen(const fs::path& privatePath, const fs::path& publicPath)
{
    // Both paths are checked before either file is made, so a public key left from an earlier run
    // stops the command with nothing written. symlink_status looks at the link itself, so a
    // dangling link counts as existing too.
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
    // The two files come as a pair or not at all: when the public one fails, the private one just
    // written is removed. The same path given twice passes the loop above, fails here because the
    // file now exists, and leaves nothing behind.
    try {
        writeNewFile(publicPath, pemOf(key.get(), false), 0644);
    } catch (...) {
        fs::remove(privatePath);
        throw;
    }
    std::cerr << "Keep " << privatePath.string() << " secret. The launcher build setting:\n"
              << "VELK_UPDATE_PUBLIC_KEY=";
    // An Ed25519 public key is 44 bytes in DER, 60 characters in base64, which fits on one PEM
    // line; the second line is therefore the whole key. The first line is 26 characters, so
    // lineStart is 27, the next line break is at 87, and substr(27, 60) is the setting's value.
    const std::string publicPem = pemOf(key.get(), false);
    const auto lineStart = publicPem.find('\n') + 1;
    std::cerr << publicPem.substr(lineStart, publicPem.find('\n', lineStart) - lineStart) << "\n";
    return 0;
}

// The command line itself is wrong. main prints the usage text after the message and exits with 2.
struct Usage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Takes plain decimal digits from 0 to max. The end check refuses trailing text such as "30d",
// from_chars itself refuses an empty text, a leading plus or space and a number too large for long
// long, and the last two tests refuse "-1" and anything above max.
long long numberOf(const std::string& option, std::string_view text, long long max)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > max) {
        throw Usage(option + " takes a whole number up to " + std::to_string(max) + ", not \"" +
                    std::string(text) + "\"");
    }
    return value;
}

// Options (--name value) anywhere among the positional arguments.
struct Arguments {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;

    Arguments(int argc, char* argv[], int first, const std::vector<std::string>& known)
    {
        // The caller sets first to 2, past the program name and the command.
        for (int i = first; i < argc; ++i) {
            const std::string argument = argv[i];
            if (!argument.starts_with("--")) {
                positional.push_back(argument);
                continue;
            }
            // An option needs a following argument, whatever that looks like: in "--sequence
            // --expires" the second word is taken as the value, and numberOf refuses it later. An
            // option in last place has no value and is refused here.
            if (std::find(known.begin(), known.end(), argument) == known.end() || i + 1 >= argc) {
                throw Usage("unknown option or missing value: " + argument);
            }
            for (const auto& [name, value] : options) {
                if (name == argument) {
                    throw Usage(argument + " is given twice");
                }
            }
            // The increment steps over the value, so the loop doesn't read it again as a
            // positional argument.
            options.emplace_back(argument, argv[++i]);
        }
    }

    std::optional<std::string> option(const std::string& name) const
    {
        for (const auto& [given, value] : options) {
            if (given == name) {
                return value;
            }
        }
        return std::nullopt;
    }
};

int list(const Arguments& arguments)
{
    if (arguments.positional.size() != 2) {
        throw Usage("list takes a folder and a base address");
    }
    const fs::path folder = arguments.positional[0];
    const std::string& baseUrl = arguments.positional[1];
    if (!fs::is_directory(folder)) {
        throw Failure(folder.string() + " is not a folder");
    }
    const std::time_t now = std::time(nullptr);
    // One clock reading serves the sequence, the expiry and the check below. Without options the
    // list expires 30 * 86400 = 2592000 seconds after it. Two lists made within the same second
    // would get the same default sequence.
    velk::sim::ListRelease release{.sequence = now, .expires = now + kDefaultValidDays * 86400};
    if (const auto sequence = arguments.option("--sequence")) {
        release.sequence = numberOf("--sequence", *sequence, kMaxSequence);
    }
    const auto expires = arguments.option("--expires");
    const auto validDays = arguments.option("--valid-days");
    if (expires && validDays) {
        throw Usage("--expires and --valid-days do not go together");
    }
    if (expires) {
        const auto time = velk::sim::parseIsoUtc(*expires);
        if (!time) {
            throw Usage("--expires takes a UTC time such as 2027-01-31T00:00:00Z, not \"" + *expires + "\"");
        }
        release.expires = *time;
    } else if (validDays) {
        // The limit of 3650 days keeps the product small. 0 days passes numberOf but gives an
        // expiry equal to now, which the next check refuses.
        release.expires = now + numberOf("--valid-days", *validDays, 3650) * 86400;
    }
    // A list that no launcher takes is no release.
    if (release.expires <= now) {
        throw Failure("the list would have expired already (" + velk::sim::isoUtc(release.expires) + ")");
    }
    // Standard output may be a file inside the folder (velk-sign list dir URL > dir/list.txt);
    // the list never names itself.
    const std::string text =
        velk::sim::makePatchList(folder, baseUrl, "/proc/self/fd/1", {.release = release});
    // The list is built completely before its first byte goes out, so an exception while building
    // it leaves standard output empty. Messages go to standard error, as anything else on standard
    // output would become part of the list.
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Output is buffered, so a full disk may show only when the buffer is written out; the flush
    // has to come before the stream is tested.
    std::cout.flush();
    if (!std::cout) {
        throw Failure("cannot write the list");
    }
    std::cerr << "Release sequence " << release.sequence << ", expires " << velk::sim::isoUtc(release.expires)
              << ". Launchers refuse the list after that: publish a newer one (a higher sequence) before.\n";
    return 0;
}

// Signs the list file's exact bytes. Any later edit, even a changed line end, needs a new
// signature.
int sign(const fs::path& privatePath, const fs::path& listPath)
{
    const std::string signature = velk::sim::signEd25519(readFile(privatePath), readFile(listPath));
    fs::path signaturePath = listPath;
    // += appends to the name without a separator: list.txt gives list.txt.sig, and the temporary
    // file is list.txt.sig.new in the same folder.
    signaturePath += ".sig";
    const fs::path temporary = signaturePath.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(signature.data(), static_cast<std::streamsize>(signature.size()));
        // Closing writes out what is still buffered, so the test after it also catches a failure
        // at that point.
        out.close();
        if (!out) {
            throw Failure("cannot write " + temporary.string());
        }
    }
    // Within one folder the rename replaces an earlier signature in one step: a reader finds the
    // old file or the complete new one.
    fs::rename(temporary, signaturePath);
    std::cerr << "Signed: " << signaturePath.string() << "\n";
    return 0;
}

// Tells a missing file (nullopt) from an empty one (an empty string). verify mentions the
// statements only when the file is there; rotate treats both as no statements yet.
std::optional<std::string> readIfThere(const fs::path& path)
{
    std::error_code error;
    if (!fs::exists(path, error)) {
        return std::nullopt;
    }
    return readFile(path);
}

// The length is passed along, so a zero byte, which a raw signature may hold, doesn't cut the copy
// short.
QByteArray bytesOf(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// What a launcher with the key asks of a list, by the launcher's own checks: the signature (through
// the key statements beside the list, as a launcher that holds only this key follows them), a
// well-formed hash on every entry, and a release line that has not expired.
int verify(const fs::path& publicPath, const fs::path& listPath)
{
    const auto key = velk::crypto::ed25519PublicKey(QByteArray::fromStdString(readFile(publicPath)));
    if (!key) {
        throw Failure(publicPath.string() + " is no Ed25519 public key in PEM");
    }
    const std::string text = readFile(listPath);
    const std::string signature = readFile(listPath.string() + ".sig");
    const fs::path statementsPath = listPath.string() + ".keys";
    const std::optional<std::string> statements = readIfThere(statementsPath);
    const velk::PatchList list = velk::PatchList::parse(bytesOf(text));

    QString why;
    std::optional<velk::TrustedKey> signer;
    try {
        // Sequence 0 marks the key given on the command line; a signer that comes back with a
        // higher one was reached through the statements, and the message below says which. Without
        // a statements file the chain is empty and only the given key can match.
        signer = velk::signingKey(velk::TrustedKey{*key, 0},
                                  statements ? velk::KeyStatement::readAll(bytesOf(*statements))
                                             : std::vector<velk::KeyStatement>(),
                                  list.bytes(), bytesOf(signature), &why);
    } catch (const std::invalid_argument& error) {
        // A malformed statements file leaves signer empty, so it is reported as a bad signature
        // with this text as the reason, not passed up to main.
        why = QString::fromStdString(statementsPath.string() + ": " + error.what());
    }
    if (!signer) {
        std::cerr << "BAD signature of " << listPath.string();
        if (statements) {
            std::cerr << " (" << why.toStdString() << ")";
        }
        std::cerr << "\n";
        return 1;
    }
    if (signer->sequence > 0) {
        std::cerr << "Signed by the key of key statement " << signer->sequence << " in "
                  << statementsPath.string() << "\n";
    }

    // Walks the raw text, not the parsed list, so that a bad entry can be named by its line
    // number. Every bad line is reported before the command fails.
    std::size_t lineNumber = 0;
    std::size_t at = 0;
    int unhashed = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(at, end - at);
        // For a last line without a line break this is one past the size, which ends the loop.
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The count goes up for blank lines as well, so the printed numbers match those in an
        // editor. The first three lines are not checked as entries.
        if (++lineNumber <= 3 || line.empty()) {
            continue;
        }
        // Finds the sixth tab-separated field by stepping past five tabs. In "a\tb\tc\td\te\tf\tg"
        // the fifth tab is at 9, so from is 10 and the field is "f". A field that ends the line
        // has no tab after it, and substr stops at the line's end. A line with fewer than five
        // tabs gives an empty field.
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

    // Stays empty for a list without a release line, which the end of this method reports
    // separately; a release line that can't be read throws and fails the check.
    std::optional<velk::ListRelease> release;
    try {
        release = velk::ListRelease::of(list);
    } catch (const std::invalid_argument& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    if (const auto refusal = velk::releaseRefusal(release, std::nullopt, QDateTime::currentDateTimeUtc())) {
        std::cerr << "EXPIRED: " << refusal->toStdString() << "; launchers refuse it\n";
        return 1;
    }
    std::cerr << "Good signature; every entry carries a hash\n";
    if (release) {
        std::cerr << "Release sequence " << release->sequence << ", expires "
                  << velk::ListRelease::expiryText(release->expires).toStdString() << "\n";
    } else {
        std::cerr << "No release line: launchers take this list only until they have taken one that has a "
                     "sequence\n";
    }
    return 0;
}

// Appends to the statements file the statement naming the new key, signed with the key that
// launchers trust now: the build's, or the one the file's last statement names.
int rotate(const Arguments& arguments)
{
    const auto privatePath = arguments.option("--key");
    const auto newPublicPath = arguments.option("--new-public");
    if (!privatePath || !newPublicPath || arguments.positional.size() != 1) {
        throw Usage("rotate takes --key, --new-public and the statements file");
    }
    const fs::path statementsPath = arguments.positional[0];
    const std::string privatePem = readFile(*privatePath);
    const std::string newPublicPem = readFile(*newPublicPath);
    // publicKeyBase64 is given the private PEM here and the public one below; both results are the
    // public key as text, so the halves can be compared directly.
    const std::string signerKey = velk::sim::publicKeyBase64(privatePem);
    const std::string newKey = velk::sim::publicKeyBase64(newPublicPem);
    if (signerKey == newKey) {
        throw Failure(*newPublicPath + " is the public half of " + *privatePath + ": nothing to move to");
    }
    // A missing file counts as empty, so the first rotation creates it.
    const std::string earlier = readIfThere(statementsPath).value_or(std::string());
    std::vector<velk::KeyStatement> statements;
    try {
        statements = velk::KeyStatement::readAll(bytesOf(earlier));
    } catch (const std::invalid_argument& error) {
        throw Failure(statementsPath.string() + ": " + error.what());
    }
    // Signed by any other key, the statement would break the chain for every launcher.
    if (!statements.empty() && statements.back().keyText.toStdString() != signerKey) {
        throw Failure("the last statement of " + statementsPath.string() + " (" +
                      std::to_string(statements.back().sequence) + ") names another key than " +
                      *privatePath + "'s: sign the next one with that key");
    }
    // Sequences must rise along the file. After statement 4 the default is 5, a given 9 is taken,
    // and a given 4 is refused. In an empty file last is 0, so the first statement gets 1 and a
    // given 0 is refused.
    const long long last = statements.empty() ? 0 : statements.back().sequence;
    long long sequence = last + 1;
    if (const auto given = arguments.option("--sequence")) {
        sequence = numberOf("--sequence", *given, kMaxSequence);
        if (sequence <= last) {
            throw Failure("--sequence must be above " + std::to_string(last) + ", the last statement's");
        }
    }
    std::string text = earlier;
    // Each statement has its own line; without this, a file whose last line break is missing would
    // have the new statement joined to the previous one.
    if (!text.empty() && !text.ends_with('\n')) {
        text += '\n';
    }
    text += velk::sim::keyStatement(sequence, newPublicPem, privatePem) + "\n";
    // The earlier statements are written again along with the new one, so the work goes to a
    // temporary file first: a failed write leaves the existing chain as it was.
    const fs::path temporary = statementsPath.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            throw Failure("cannot write " + temporary.string());
        }
    }
    fs::rename(temporary, statementsPath);
    std::cerr
        << "Key statement " << sequence << " written to " << statementsPath.string()
        << ". Publish it beside every list as <list>.keys and sign lists with the new key from now on.\n"
        << "Launchers that read no key statements (released before them) take only lists signed by "
           "the key they were built with.\n";
    return 0;
}

} // namespace

// Picks the command and turns its outcome into the exit code: 0 for success, 1 for a failure or a
// list that doesn't verify, 2 for a wrong command line. Commands with two fixed paths need argc to
// be exactly 4 (program, command, two paths); any other count falls through to the usage text at
// the end. list and rotate check their own arguments.
int main(int argc, char* argv[])
{
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "keygen" && argc == 4) {
            return keygen(argv[2], argv[3]);
        }
        if (command == "list") {
            return list(Arguments(argc, argv, 2, {"--sequence", "--expires", "--valid-days"}));
        }
        if (command == "sign" && argc == 4) {
            return sign(argv[2], argv[3]);
        }
        if (command == "verify" && argc == 4) {
            return verify(argv[2], argv[3]);
        }
        if (command == "rotate") {
            return rotate(Arguments(argc, argv, 2, {"--key", "--new-public", "--sequence"}));
        }
    } catch (const Usage& error) {
        std::cerr << "velk-sign: " << error.what() << "\n\n" << kUsage;
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "velk-sign: " << error.what() << "\n";
        return 1;
    }
    std::cerr << kUsage;
    return 2;
}
