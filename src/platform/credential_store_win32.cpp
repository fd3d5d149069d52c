#include "platform/credential_store.h"

// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

#include "platform/platform_log_categories.h"

namespace velk {

namespace {

// A short label inside the sealed blob; it is not secret.
constexpr wchar_t kDescription[] = L"VELK WORLD launcher";

std::optional<QByteArray> seal(const QByteArray& plain)
{
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, kDescription, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        qCWarning(lcSettings) << "credential store: sealing failed, error" << GetLastError();
        return std::nullopt;
    }
    QByteArray sealed(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
    LocalFree(out.pbData);
    return sealed;
}

std::optional<QByteArray> unseal(const QByteArray& sealed)
{
    DATA_BLOB in{static_cast<DWORD>(sealed.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        // Another user's or another machine's blob: the player types the password again.
        qCWarning(lcSettings) << "credential store: unsealing failed, error" << GetLastError();
        return std::nullopt;
    }
    QByteArray plain(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return plain;
}

} // namespace

// DPAPI seals for the current user; the sealed form lives in the settings in place of the secret.
QCoro::Task<CredentialStore::Kept> CredentialStore::store(QString, QString secret)
{
    const auto sealed = seal(secret.toUtf8());
    if (!sealed) {
        co_return Kept{};
    }
    co_return Kept{.persistent = true, .sealed = QString::fromLatin1(sealed->toBase64())};
}

QCoro::Task<std::optional<QString>> CredentialStore::load(QString, std::optional<QString> sealed)
{
    if (!sealed || sealed->isEmpty()) {
        co_return std::nullopt;
    }
    const auto plain = unseal(QByteArray::fromBase64(sealed->toLatin1()));
    if (!plain) {
        co_return std::nullopt;
    }
    co_return QString::fromUtf8(*plain);
}

QCoro::Task<void> CredentialStore::remove(QString)
{
    // Nothing outside the settings: the caller drops the sealed form.
    co_return;
}

} // namespace velk
