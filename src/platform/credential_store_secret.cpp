// First: GLib's headers name struct members "signals", which Qt's headers define as a macro.
#include <libsecret/secret.h>

#include "platform/credential_store.h"

#include <coroutine>
#include <functional>
#include <optional>
#include <thread>

#include <dlfcn.h>

#include "platform/platform_log_categories.h"
#include "platform/task.h"

namespace velk {

namespace {

// libsecret, with GIO and GObject under it, is loaded when the first secret is asked for, not with
// the launcher: it was a tenth of the time between the start and the first window.
struct LibSecret {
    decltype(&::secret_password_store_sync) store;
    decltype(&::secret_password_lookup_sync) lookup;
    decltype(&::secret_password_clear_sync) clear;
    decltype(&::secret_password_free) free;
};

// Null when the library cannot be had (logged once): then no secret is kept, as when the
// Secret Service does not answer.
const LibSecret* libsecret()
{
    static const std::optional<LibSecret> loaded = []() -> std::optional<LibSecret> {
        constexpr char kLibrary[] = "libsecret-1.so.0";
        // Kept for the rest of the run, as GObject types cannot be unloaded.
        void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            qCWarning(lcSettings).noquote() << "credential store: cannot load" << kLibrary << dlerror();
            return std::nullopt;
        }
        const LibSecret functions{
            reinterpret_cast<decltype(LibSecret::store)>(dlsym(library, "secret_password_store_sync")),
            reinterpret_cast<decltype(LibSecret::lookup)>(dlsym(library, "secret_password_lookup_sync")),
            reinterpret_cast<decltype(LibSecret::clear)>(dlsym(library, "secret_password_clear_sync")),
            reinterpret_cast<decltype(LibSecret::free)>(dlsym(library, "secret_password_free"))};
        if (!functions.store || !functions.lookup || !functions.clear || !functions.free) {
            qCWarning(lcSettings).noquote() << "credential store:" << kLibrary << "lacks a function it needs";
            return std::nullopt;
        }
        return functions;
    }();
    return loaded ? &*loaded : nullptr;
}

const SecretSchema* schema()
{
    static const SecretSchema kSchema = {
        "org.velk.launcher.Credential",
        SECRET_SCHEMA_NONE,
        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &kSchema;
}

// libsecret answers over D-Bus and may wait for the keyring to be unlocked: its blocking calls run
// on a thread of their own, the event loop goes on.
template <typename T> struct OffThread {
    std::function<T()> work;
    std::optional<T> result;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        std::thread([this, waiting] {
            result = work();
            resumeFromEventLoop(waiting);
        }).detach();
    }
    T await_resume() { return std::move(*result); }
};

// Logs the failure (its text names no secret) and frees it; true when there was none.
bool succeeded(GError* error, const char* what)
{
    if (!error) {
        return true;
    }
    qCWarning(lcSettings).noquote() << "credential store:" << what << "failed:" << error->message;
    g_error_free(error);
    return false;
}

} // namespace

QCoro::Task<CredentialStore::Kept> CredentialStore::store(QString key, QString secret)
{
    const QByteArray name = key.toUtf8();
    const QByteArray label = QStringLiteral("VELK WORLD launcher: %1").arg(key).toUtf8();
    const QByteArray value = secret.toUtf8();
    // Named before the await: g++ 12 destroys an aggregate temporary of an await expression twice.
    OffThread<bool> storing{[&] {
        const LibSecret* library = libsecret();
        if (!library) {
            return false;
        }
        GError* error = nullptr;
        const gboolean done =
            library->store(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), value.constData(), nullptr,
                           &error, "key", name.constData(), nullptr);
        return succeeded(error, "storing") && done;
    }};
    const bool stored = co_await storing;
    co_return Kept{.persistent = stored, .sealed = std::nullopt};
}

QCoro::Task<std::optional<QString>> CredentialStore::load(QString key, std::optional<QString>)
{
    const QByteArray name = key.toUtf8();
    OffThread<std::optional<QString>> reading{[&]() -> std::optional<QString> {
        const LibSecret* library = libsecret();
        if (!library) {
            return std::nullopt;
        }
        GError* error = nullptr;
        gchar* found = library->lookup(schema(), nullptr, &error, "key", name.constData(), nullptr);
        if (!succeeded(error, "reading") || !found) {
            return std::nullopt;
        }
        QString secret = QString::fromUtf8(found);
        library->free(found);
        return secret;
    }};
    co_return co_await reading;
}

QCoro::Task<void> CredentialStore::remove(QString key)
{
    const QByteArray name = key.toUtf8();
    OffThread<bool> removing{[&] {
        const LibSecret* library = libsecret();
        if (!library) {
            return false;
        }
        GError* error = nullptr;
        library->clear(schema(), nullptr, &error, "key", name.constData(), nullptr);
        return succeeded(error, "removing");
    }};
    co_await removing;
}

} // namespace velk
