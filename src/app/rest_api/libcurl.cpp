#include "app/rest_api/libcurl.h"

#include <mutex>
#include <optional>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace velk {

namespace {

struct Loaded {
    std::optional<LibCurl> functions;
    QString failure;
};

#ifdef _WIN32
Loaded open()
{
    return {LibCurl{&::curl_global_init, &::curl_version, &::curl_easy_init, &::curl_easy_cleanup,
                    &::curl_easy_setopt, &::curl_easy_getinfo, &::curl_easy_pause, &::curl_easy_strerror,
                    &::curl_slist_append, &::curl_slist_free_all, &::curl_multi_init, &::curl_multi_cleanup,
                    &::curl_multi_setopt, &::curl_multi_add_handle, &::curl_multi_remove_handle,
                    &::curl_multi_socket_action, &::curl_multi_info_read},
            {}};
}
#else
// The soname of libcurl 7.x and 8.x alike.
constexpr char kLibrary[] = "libcurl.so.4";

Loaded open()
{
    // Kept for the rest of the run: libcurl cannot be unloaded once initialised.
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        return {std::nullopt, QStringLiteral("cannot load %1: %2")
                                  .arg(QLatin1String(kLibrary), QString::fromLocal8Bit(dlerror()))};
    }
    LibCurl functions{};
    QString missing;
    const auto find = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
        if (!slot && missing.isEmpty()) {
            missing = QString::fromLatin1(name);
        }
    };
    find(functions.global_init, "curl_global_init");
    find(functions.version, "curl_version");
    find(functions.easy_init, "curl_easy_init");
    find(functions.easy_cleanup, "curl_easy_cleanup");
    find(functions.easy_setopt, "curl_easy_setopt");
    find(functions.easy_getinfo, "curl_easy_getinfo");
    find(functions.easy_pause, "curl_easy_pause");
    find(functions.easy_strerror, "curl_easy_strerror");
    find(functions.slist_append, "curl_slist_append");
    find(functions.slist_free_all, "curl_slist_free_all");
    find(functions.multi_init, "curl_multi_init");
    find(functions.multi_cleanup, "curl_multi_cleanup");
    find(functions.multi_setopt, "curl_multi_setopt");
    find(functions.multi_add_handle, "curl_multi_add_handle");
    find(functions.multi_remove_handle, "curl_multi_remove_handle");
    find(functions.multi_socket_action, "curl_multi_socket_action");
    find(functions.multi_info_read, "curl_multi_info_read");
    if (!missing.isEmpty()) {
        return {std::nullopt, QStringLiteral("%1 has no %2").arg(QLatin1String(kLibrary), missing)};
    }
    return {functions, {}};
}
#endif

const Loaded& loaded()
{
    static const Loaded library = [] {
        Loaded opened = open();
        if (opened.functions) {
            const CURLcode code = opened.functions->global_init(CURL_GLOBAL_DEFAULT);
            if (code != CURLE_OK) {
                opened.failure = QStringLiteral("libcurl did not start: %1")
                                     .arg(QString::fromUtf8(opened.functions->easy_strerror(code)));
                opened.functions.reset();
            }
        }
        return opened;
    }();
    return library;
}

} // namespace

const LibCurl* LibCurl::load(QString* why)
{
    const Loaded& library = loaded();
    if (!library.functions && why) {
        *why = library.failure;
    }
    return library.functions ? &*library.functions : nullptr;
}

const LibCurl& libcurl()
{
    return *loaded().functions;
}

} // namespace velk
