#include "app/patch/list_signature.h"

#include <stdexcept>

#include "app/rest_api/address_rules.h"
#include "app/rest_api/http_client.h"
#include "platform/crypto.h"
#include "velk_build_settings.h"

namespace velk {

namespace {

constexpr QByteArrayView kReleaseLabel("Release:");
// Far above what a rotation ever needs (a statement is about 160 bytes), far below what would cost.
constexpr qsizetype kMaxStatementsSize = 64 * 1024;

std::optional<qint64> sequenceNumber(QByteArrayView text)
{
    // "0" is a sequence; "07" is no way to write one.
    if (text.size() > 1 && text.front() == '0') {
        return std::nullopt;
    }
    return decimalDigits(text);
}

std::optional<int> digits(QByteArrayView text, qsizetype at, qsizetype count)
{
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// A small body from a trusted source: what it says, or why there is none.
struct SmallBody {
    std::optional<QByteArray> body;
    QString why;
};

QCoro::Task<SmallBody> fetchSmall(QString url, qsizetype limit, QString tooLong,
                                  std::shared_ptr<CancelToken> cancelToken)
{
    auto body = std::make_shared<QByteArray>();
    HttpRequest request;
    request.url = url.toUtf8();
    request.trustedSourceOnly = true;
    request.cancelToken = std::move(cancelToken);
    request.bodyStart = [](int, const HttpHeaders&) { return true; };
    // A longer body is not what is asked for, and is not kept in memory either.
    request.write = [body, limit](const char* data, std::size_t size) {
        if (body->size() + static_cast<qsizetype>(size) > limit) {
            return HttpRequest::Take::refused;
        }
        body->append(data, static_cast<qsizetype>(size));
        return HttpRequest::Take::taken;
    };
    const HttpResult result = co_await HttpClient::instance().send(std::move(request));
    if (result.outcome == HttpResult::Outcome::completed && result.status == 200) {
        co_return SmallBody{*body, QString()};
    }
    if (result.outcome != HttpResult::Outcome::completed) {
        co_return SmallBody{std::nullopt,
                            result.failure == TransferFailure::writeAborted ? tooLong : result.errorText};
    }
    co_return SmallBody{std::nullopt, QStringLiteral("the server answered %1").arg(result.status)};
}

} // namespace

const std::optional<QByteArray>& studioPublicKey()
{
    static const std::optional<QByteArray> key = []() -> std::optional<QByteArray> {
        const QByteArrayView setting(build::kUpdatePublicKey);
        if (setting.isEmpty()) {
            return std::nullopt;
        }
        // The build checks the setting; a key that reads as none here must not pass for "unsigned".
        std::optional<QByteArray> raw = crypto::ed25519PublicKey(setting);
        if (!raw) {
            throw std::logic_error("the build's update key is not an Ed25519 public key");
        }
        return raw;
    }();
    return key;
}

std::optional<ListRelease> ListRelease::of(const PatchList& list)
{
    const QByteArrayView line = list.headerLine(1);
    if (!line.startsWith(kReleaseLabel)) {
        return std::nullopt;
    }
    const auto refused = [&line] {
        return std::invalid_argument("the patch list's release line is not \"Release: sequence <number> "
                                     "expires <YYYY-MM-DDThh:mm:ssZ>\": " +
                                     printable(QString::fromUtf8(line)).toStdString());
    };
    const QList<QByteArray> words = line.sliced(kReleaseLabel.size()).toByteArray().split(' ');
    if (words.size() != 5 || !words[0].isEmpty() || words[1] != "sequence" || words[3] != "expires") {
        throw refused();
    }
    const std::optional<qint64> sequence = sequenceNumber(words[2]);
    const std::optional<QDateTime> expires = readExpiry(words[4]);
    if (!sequence || !expires) {
        throw refused();
    }
    return ListRelease{*sequence, *expires};
}

std::optional<QDateTime> ListRelease::readExpiry(QByteArrayView text)
{
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) {
        return std::nullopt;
    }
    const QDate date(*year, *month, *day);
    const QTime time(*hour, *minute, *second);
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, time, Qt::UTC);
}

QString ListRelease::expiryText(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

QString AcceptedList::text() const
{
    const QString number = QString::number(sequence.value_or(0));
    if (key.key.isEmpty()) {
        return number;
    }
    return number + QLatin1Char(' ') + QString::number(key.sequence) + QLatin1Char(' ') +
           QString::fromLatin1(key.key.toBase64());
}

std::optional<AcceptedList> AcceptedList::fromText(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    const std::optional<qint64> sequence = sequenceNumber(parts.value(0).toLatin1());
    if (!sequence || (parts.size() != 1 && parts.size() != 3)) {
        return std::nullopt;
    }
    AcceptedList accepted{*sequence, {}};
    if (parts.size() == 3) {
        const std::optional<qint64> keySequence = sequenceNumber(parts[1].toLatin1());
        const QByteArray::FromBase64Result key =
            QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!keySequence || *keySequence == 0 || !key ||
            key.decoded.size() != crypto::kEd25519PublicKeySize) {
            return std::nullopt;
        }
        accepted.key = TrustedKey{key.decoded, *keySequence};
    }
    return accepted;
}

std::optional<QString> releaseRefusal(const std::optional<ListRelease>& release,
                                      std::optional<qint64> acceptedSequence, const QDateTime& now)
{
    if (!release) {
        if (acceptedSequence.value_or(0) > 0) {
            return QStringLiteral("the patch list carries no release sequence, and sequence %1 was accepted "
                                  "before")
                .arg(*acceptedSequence);
        }
        return std::nullopt;
    }
    if (acceptedSequence && release->sequence < *acceptedSequence) {
        return QStringLiteral("the patch list's release sequence %1 is lower than %2, accepted before")
            .arg(release->sequence)
            .arg(*acceptedSequence);
    }
    if (now >= release->expires) {
        return QStringLiteral("the patch list expired on %1 (release sequence %2)")
            .arg(ListRelease::expiryText(release->expires))
            .arg(release->sequence);
    }
    return std::nullopt;
}

std::optional<QString> unhashedEntry(const PatchList& list)
{
    // Signed, so these are the studio's words; an entry without a hash would still let any bytes
    // through under its name.
    for (const PatchEntry& entry : list.entries()) {
        if (!entry.sha256()) {
            return QStringLiteral("the signed patch list names no content hash for %1")
                .arg(printable(entry.relativePath()));
        }
    }
    return std::nullopt;
}

SignedListVerdict judgeSignedList(const PatchList& list, const QByteArray& signature,
                                  const std::optional<QByteArray>& statements, const QByteArray& buildKey,
                                  const AcceptedList& before, const QDateTime& now)
{
    SignedListVerdict verdict{std::nullopt, before};
    const TrustedKey held = before.key.key.isEmpty() ? TrustedKey{buildKey, 0} : before.key;
    std::optional<TrustedKey> signer;
    QString why;
    if (crypto::verifyEd25519(held.key, list.bytes(), signature)) {
        signer = held;
    } else if (statements) {
        try {
            signer = signingKey(held, KeyStatement::readAll(*statements), list.bytes(), signature, &why);
        } catch (const std::invalid_argument& e) {
            why = QStringLiteral("its key statements cannot be read: ") + QString::fromUtf8(e.what());
        }
    }
    if (!signer) {
        verdict.refusal = QStringLiteral("the patch list's signature is not the studio's");
        if (!why.isEmpty()) {
            *verdict.refusal += QStringLiteral(" (") + why + QLatin1Char(')');
        }
        return verdict;
    }
    if ((verdict.refusal = unhashedEntry(list))) {
        return verdict;
    }
    std::optional<ListRelease> release;
    try {
        release = ListRelease::of(list);
    } catch (const std::invalid_argument& e) {
        verdict.refusal = QString::fromUtf8(e.what());
        return verdict;
    }
    if ((verdict.refusal = releaseRefusal(release, before.sequence, now))) {
        return verdict;
    }
    verdict.accepted.sequence = release ? release->sequence : 0;
    verdict.accepted.key = signer->sequence == 0 ? TrustedKey{} : *signer;
    return verdict;
}

QCoro::Task<SignedListVerdict> checkSignedList(QString listUrl, PatchList list, QByteArray buildKey,
                                               AcceptedList before, QDateTime now,
                                               std::shared_ptr<CancelToken> cancelToken)
{
    const QString signatureUrl = listUrl + QStringLiteral(".sig");
    const SmallBody signature = co_await fetchSmall(signatureUrl, crypto::kEd25519SignatureSize,
                                                    QStringLiteral("longer than a signature"), cancelToken);
    if (!signature.body || signature.body->size() != crypto::kEd25519SignatureSize) {
        const QString why = signature.body
                                ? QStringLiteral("%1 bytes, not a signature").arg(signature.body->size())
                                : signature.why;
        co_return SignedListVerdict{QStringLiteral("no signature for the patch list at %1: %2")
                                        .arg(printable(signatureUrl), printable(why)),
                                    before};
    }
    const QByteArray& heldKey = before.key.key.isEmpty() ? buildKey : before.key.key;
    std::optional<QByteArray> statements;
    QString noStatements;
    if (!crypto::verifyEd25519(heldKey, list.bytes(), *signature.body)) {
        // Only now: a list signed by the key already held needs no statement, and most never have one.
        const QString statementsUrl = listUrl + QStringLiteral(".keys");
        SmallBody fetched = co_await fetchSmall(
            statementsUrl, kMaxStatementsSize, QStringLiteral("longer than key statements are"), cancelToken);
        statements = std::move(fetched.body);
        noStatements =
            QStringLiteral("no key statements at %1: %2").arg(printable(statementsUrl), fetched.why);
    }
    SignedListVerdict verdict = judgeSignedList(list, *signature.body, statements, buildKey, before, now);
    if (verdict.refusal && !statements && !noStatements.isEmpty()) {
        *verdict.refusal += QStringLiteral(" (") + noStatements + QLatin1Char(')');
    }
    co_return verdict;
}

} // namespace velk
