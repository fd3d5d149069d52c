#pragma once

#include <optional>

#include <QString>

#include "app/rest_api/http_client.h"

namespace velk::patch_tool {

// A rate as curl writes it: bytes per second, or a number with K, M, G or T (1024-based, either
// case), e.g. "500K", "2.5M". 0 is no limit. nullopt for anything else.
std::optional<qint64> parseRate(const QString& text);

// The largest patch list a run takes, written as a rate is (bytes, or a number with K, M, G or T);
// nullopt for anything else, for no bytes at all and for more than any list may hold.
std::optional<qint64> parseListCap(const QString& text);

// Parallel transfers, 1 to 8.
std::optional<int> parseJobs(const QString& text);

// A proxy address: http://, https://, socks5:// or socks5h:// (a SOCKS proxy resolves the names
// either way), a host and a port (1080 when left out, as curl has it); a user and password in the
// address are taken out of it into the setting.
std::optional<ProxySetting> parseProxy(const QString& text);

} // namespace velk::patch_tool
