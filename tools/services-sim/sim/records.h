#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velk::sim {

// One entry of the patch info: where a patch list lies and which version it brings.
struct PatchEntry {
    std::string patchFile;
    std::string patchVersion;
};

// The patch info of one environment. An absent entry is left out of the reply, so that tests can
// show the launcher a reply without it.
struct PatchInfo {
    std::optional<PatchEntry> launcher;
    std::optional<PatchEntry> client;
};

// Slow bodies of the download hosts. A chunk is at most 16 KiB, or a twentieth of a second's worth
// of bytes when a rate is set.
struct SlowBodies {
    std::size_t bytesPerSecond = 0; // 0: no limit
    std::chrono::milliseconds delayPerChunk{0};
};

// A request as it arrived, before any fault switch acted on it.
struct RequestRecord {
    std::string method;
    std::string path; // decoded, without the query
    std::string query;
    std::map<std::string, std::string> headers; // names in lower case; repeated fields joined by ", "

    std::optional<std::string> header(std::string_view name) const;
};

// An error-report envelope as the ingest received it.
struct Envelope {
    std::string project;
    std::string auth;            // the X-Sentry-Auth header
    std::string contentEncoding; // as sent; the body below is already decoded
    std::string body;
    int status = 200; // what the ingest answered
};

struct Options {
    int port = 0; // 0: any free port
    // Receives one line per answered request; the executable prints them.
    std::function<void(const std::string& line)> log;
};

} // namespace velk::sim
