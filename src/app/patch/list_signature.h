#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include "app/patch/key_statement.h"
#include "app/patch/patch_list.h"

namespace velk {

class CancelToken;

// The studio's Ed25519 key this build was made with (the raw 32 bytes), or nothing for a build
// without one, whose lists go by their https source alone.
const std::optional<QByteArray>& studioPublicKey();

// What a signed list says of itself in its second header line, which launchers before it never
// read (so they take such a list as before):
//   Release: sequence 1765000000 expires 2027-01-17T03:53:30Z
// The sequence only grows from one published list to the next, so a launcher can tell an older
// list served again; past its expiry a list is no longer taken, so an old one cannot be served for
// ever to keep players from an update.
struct ListRelease {
    qint64 sequence = 0;
    QDateTime expires; // UTC, to the second

    // The release line of `list`: absent when its second line is another one (a list written before
    // lists carried one). Throws std::invalid_argument for a line labelled "Release:" that is not
    // of the form above.
    static std::optional<ListRelease> of(const PatchList& list);
    // "2027-01-17T03:53:30Z" exactly; absent for any other text.
    static std::optional<QDateTime> readExpiry(QByteArrayView text);
    static QString expiryText(const QDateTime& time);
};

// What a launcher took before from one signed list (the launcher's own or the client's, of one
// environment), kept in its settings.
struct AcceptedList {
    // The highest release sequence taken, 0 for a list without a release line; absent before the
    // first list.
    std::optional<qint64> sequence;
    // The studio key that key statements moved this list to, with the statement's number; an empty
    // key is the build's own.
    TrustedKey key;

    // "<sequence>", or "<sequence> <key sequence> <key in base64>" once the key moved.
    QString text() const;
    // Absent for text of another form.
    static std::optional<AcceptedList> fromText(const QString& text);
    bool operator==(const AcceptedList& other) const
    {
        return sequence == other.sequence && key.key == other.key.key && key.sequence == other.key.sequence;
    }
};

// A signed list taken (no refusal, and what to keep as accepted from now on) or refused (why, in
// the words of a report; `accepted` is then what was accepted before, unchanged).
struct SignedListVerdict {
    std::optional<QString> refusal;
    AcceptedList accepted;
};

// The launcher's whole check of a signed list: its signature under the key held for it (the
// build's, `buildKey`, until statements moved it), or under a key that the key statements
// `statements` (the ".keys" file, when one was fetched) lead to from it; a content hash on every
// entry (without one, the signature would not cover that file's bytes); a release sequence not
// below the one accepted before; and an expiry after `now`. A list without a release line is taken
// only while no sequence above 0 was accepted: once one was, such a list is an older one.
SignedListVerdict judgeSignedList(const PatchList& list, const QByteArray& signature,
                                  const std::optional<QByteArray>& statements, const QByteArray& buildKey,
                                  const AcceptedList& before, const QDateTime& now);

// Why `release` may not be taken after `acceptedSequence` at `now`, naming both sequences or the
// expiry; absent when it may. Absent `release` is a list without a release line.
std::optional<QString> releaseRefusal(const std::optional<ListRelease>& release,
                                      std::optional<qint64> acceptedSequence, const QDateTime& now);

// The first entry that names no content hash, as a refusal; absent when every one does.
std::optional<QString> unhashedEntry(const PatchList& list);

// Fetches the detached signature published beside the list ("<list address>.sig", the raw 64 bytes,
// from a trusted source only) and, only when the key held for the list does not sign it, the key
// statements ("<list address>.keys"), and judges the list as above. A signature that cannot be
// fetched refuses the list too: the reason says which.
QCoro::Task<SignedListVerdict> checkSignedList(QString listUrl, PatchList list, QByteArray buildKey,
                                               AcceptedList before, QDateTime now,
                                               std::shared_ptr<CancelToken> cancelToken);

} // namespace velk
