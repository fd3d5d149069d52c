#include "app/patch/list_signature.h"

#include <stdexcept>

#include "app/rest_api/address_rules.h"
#include "app/rest_api/http_client.h"
#include "platform/crypto.h"
#include "velk_build_settings.h"

namespace velk {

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

std::optional<QString> signedListRefusal(const PatchList& list, const QByteArray& signature,
                                         const QByteArray& publicKey)
{
    if (!crypto::verifyEd25519(publicKey, list.bytes(), signature)) {
        return QStringLiteral("the patch list's signature is not the studio's");
    }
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

QCoro::Task<std::optional<QString>> checkSignedList(QString listUrl, PatchList list, QByteArray publicKey,
                                                    std::shared_ptr<CancelToken> cancelToken)
{
    const QString url = listUrl + QStringLiteral(".sig");
    // A signature is 64 bytes: a longer body is not one, and is not kept in memory either.
    auto body = std::make_shared<QByteArray>();
    HttpRequest request;
    request.url = url.toUtf8();
    request.trustedSourceOnly = true;
    request.cancelToken = std::move(cancelToken);
    request.bodyStart = [](int, const HttpHeaders&) { return true; };
    request.write = [body](const char* data, std::size_t size) {
        if (body->size() + static_cast<qsizetype>(size) > crypto::kEd25519SignatureSize) {
            return HttpRequest::Take::refused;
        }
        body->append(data, static_cast<qsizetype>(size));
        return HttpRequest::Take::taken;
    };
    const HttpResult result = co_await HttpClient::instance().send(std::move(request));
    if (result.outcome == HttpResult::Outcome::completed && result.status == 200 &&
        body->size() == crypto::kEd25519SignatureSize) {
        co_return signedListRefusal(list, *body, publicKey);
    }
    QString why;
    if (result.outcome != HttpResult::Outcome::completed) {
        why = result.failure == TransferFailure::writeAborted ? QStringLiteral("longer than a signature")
                                                              : result.errorText;
    } else if (result.status != 200) {
        why = QStringLiteral("the server answered %1").arg(result.status);
    } else {
        why = QStringLiteral("%1 bytes, not a signature").arg(body->size());
    }
    co_return QStringLiteral("no signature for the patch list at %1: %2").arg(printable(url), printable(why));
}

} // namespace velk
