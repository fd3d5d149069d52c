#pragma once

#include <curl/curl.h>

#include <QString>

namespace velk {

// The libcurl functions the HTTP client calls, as one table. On Linux the library is loaded when
// the first transfer starts, not with the launcher: with the two dozen libraries it brings (TLS,
// Kerberos, LDAP, SSH, IDN...) it was a quarter of the time between the start and the first window.
// On Windows it is linked as usual and the table points at it.
struct LibCurl {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_version) version;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_pause) easy_pause;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_setopt) multi_setopt;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_socket_action) multi_socket_action;
    decltype(&::curl_multi_info_read) multi_info_read;

    // Loads the library once (curl_global_init included); null when it cannot be had, with the
    // reason in `why`.
    static const LibCurl* load(QString* why = nullptr);
};

// The loaded library: only for code that runs once load() has succeeded.
const LibCurl& libcurl();

} // namespace velk
