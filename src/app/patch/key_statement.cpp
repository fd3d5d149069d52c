#include "app/patch/key_statement.h"

#include <stdexcept>

#include "app/patch/patch_list.h"
#include "platform/crypto.h"

namespace velk {

namespace {

std::optional<qint64> positiveNumber(QByteArrayView text)
{
    if (!text.isEmpty() && text.front() == '0') {
        return std::nullopt;
    }
    return decimalDigits(text);
}

std::optional<KeyStatement> readLine(QByteArrayView line)
{
    const qsizetype first = line.indexOf(' ');
    const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
    if (second < 0 || line.indexOf(' ', second + 1) >= 0) {
        return std::nullopt;
    }
    const std::optional<qint64> sequence = positiveNumber(line.first(first));
    const QByteArrayView keyText = line.sliced(first + 1, second - first - 1);
    const std::optional<QByteArray> key = crypto::ed25519PublicKey(keyText);
    const QByteArray::FromBase64Result signature = QByteArray::fromBase64Encoding(
        line.sliced(second + 1).toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!sequence || !key || !signature || signature.decoded.size() != crypto::kEd25519SignatureSize) {
        return std::nullopt;
    }
    return KeyStatement{*sequence, *key, keyText.toByteArray(), signature.decoded};
}

} // namespace

QByteArray KeyStatement::message(qint64 sequence, QByteArrayView keyText)
{
    QByteArray message = QByteArrayLiteral("VELK key statement\n") + QByteArray::number(sequence) + ' ';
    message.append(keyText);
    message.append('\n');
    return message;
}

std::vector<KeyStatement> KeyStatement::readAll(QByteArrayView text)
{
    std::vector<KeyStatement> statements;
    int lineNumber = 0;
    for (QByteArrayView rest = text; !rest.isEmpty();) {
        const qsizetype end = rest.indexOf('\n');
        QByteArrayView line = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        ++lineNumber;
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line.isEmpty()) {
            continue;
        }
        std::optional<KeyStatement> statement = readLine(line);
        if (!statement) {
            throw std::invalid_argument("line " + std::to_string(lineNumber) +
                                        " is no key statement (sequence, key and signature)");
        }
        if (!statements.empty() && statement->sequence <= statements.back().sequence) {
            throw std::invalid_argument(
                "line " + std::to_string(lineNumber) +
                " does not follow the statement before it: its sequence is not higher");
        }
        statements.push_back(std::move(*statement));
    }
    return statements;
}

std::optional<TrustedKey> signingKey(const TrustedKey& trusted, const std::vector<KeyStatement>& statements,
                                     QByteArrayView message, QByteArrayView signature, QString* why)
{
    TrustedKey reached = trusted;
    if (crypto::verifyEd25519(reached.key, message, signature)) {
        return reached;
    }
    int followed = 0;
    for (const KeyStatement& statement : statements) {
        if (statement.sequence <= reached.sequence) {
            continue;
        }
        if (!crypto::verifyEd25519(reached.key, KeyStatement::message(statement.sequence, statement.keyText),
                                   statement.signature)) {
            *why = QStringLiteral("key statement %1 is not signed by the key trusted before it")
                       .arg(statement.sequence);
            return std::nullopt;
        }
        if (++followed > kMaxKeyStatementsFollowed) {
            *why =
                QStringLiteral("more than %1 key statements lead to its key").arg(kMaxKeyStatementsFollowed);
            return std::nullopt;
        }
        reached = TrustedKey{statement.key, statement.sequence};
        if (crypto::verifyEd25519(reached.key, message, signature)) {
            return reached;
        }
    }
    *why = statements.empty() ? QStringLiteral("no key statement names the key it is signed with")
                              : QStringLiteral("no key statement after %1 names the key it is signed with")
                                    .arg(reached.sequence);
    return std::nullopt;
}

} // namespace velk
