#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace velk {

// A studio key a launcher trusts, with the number of the key statement that named it (0 for the
// key the build carries).
struct TrustedKey {
    QByteArray key; // raw 32 bytes
    qint64 sequence = 0;
};

// One line of the key statements a studio publishes beside a signed list ("<list address>.keys"):
//   <sequence> <key: base64 of its SubjectPublicKeyInfo DER> <signature: base64 of 64 bytes>
// signed by the key trusted before it, it says that from this statement on lists signed by `key`
// are the studio's. A launcher follows only statements above the one it holds, so an old statement
// served again never brings back a key that a later one replaced.
class KeyStatement {
public:
    qint64 sequence = 0;
    QByteArray key;       // raw 32 bytes
    QByteArray keyText;   // as the line gives it: what the signature covers
    QByteArray signature; // raw 64 bytes

    // What a statement's signature covers. The first line keeps it from passing for the signature
    // of a patch list, which the same key makes.
    static QByteArray message(qint64 sequence, QByteArrayView keyText);

    // Every statement of a ".keys" file, in its order; blank lines are skipped. Throws
    // std::invalid_argument naming the line for one of another form, and for sequences that do not
    // grow from line to line.
    static std::vector<KeyStatement> readAll(QByteArrayView text);
};

// More than a handful of statements between a launcher's key and a list's is no rotation a studio
// makes; the limit keeps a hostile file from costing more than a few signature checks.
inline constexpr int kMaxKeyStatementsFollowed = 8;

// The key under which `signature` is that of `message`: `trusted` when it signs it, otherwise the
// first key that `statements` lead to from it. Each statement followed carries a higher sequence
// than the key before it and is signed by that key; those at or below `trusted`'s sequence are
// history and skipped. Absent, with the reason in `why`, when no key is reached.
std::optional<TrustedKey> signingKey(const TrustedKey& trusted, const std::vector<KeyStatement>& statements,
                                     QByteArrayView message, QByteArrayView signature, QString* why);

} // namespace velk
