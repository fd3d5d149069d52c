#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A body longer than the file or list it carries: its own bytes, then filler. With a claimed
// length the answer says it holds that many bytes of the file in all (as Content-Length, and as the
// total of a range answer's Content-Range) and sends them; without one it goes out chunked, with no
// length, and never ends.
struct OversizeBody {
    std::optional<std::uint64_t> claimedLength;
};

// A request as it arrived, before any fault switch acted on it, and what it was answered.
struct RequestRecord {
    std::string method;
    std::string path; // decoded, without the query
    std::string query;
    // Names in lower case; repeated fields joined by ", ". "range" and "if-range" tell what part of
    // a file the client asked for.
    std::map<std::string, std::string> headers;
    int status = 0; // 0 until the answer is made
    // Bytes of the body handed to the connection so far: of the part when a range was answered, of
    // the compressed form when gzip went out.
    std::uint64_t bodyBytes = 0;

    std::optional<std::string> header(std::string_view name) const;
};

// A balance request of the chain API as it arrived, before any fault switch acted on it.
struct BalanceQuery {
    std::string chain; // the chain host: "live" or "test"
    // The query's parameters in the order sent, names and values decoded.
    std::vector<std::pair<std::string, std::string>> parameters;
};

// An error-report envelope as the ingest received it.
struct Envelope {
    std::string project;
    std::string auth;            // the X-Sentry-Auth header
    std::string contentEncoding; // as sent; the body below is already decoded
    std::string body;
    int status = 200; // what the ingest answered
};

// An account of the authentication API. `id` is the login ID the player types.
struct User {
    std::string id;
    std::string password;
    std::int64_t uid = 0;
    std::string nickname;
    std::string baseWallet;
};

// A login that has not been ended. Its access key is good only on the authentication API it was
// opened on (see Accounts::realm).
struct Session {
    std::string accessKey;
    std::string environment; // as the login or the login link named it
    std::int64_t uid = 0;
    std::string userId;
};

// A logout request as the authentication API received it.
struct LogoutRecord {
    std::string environment;
    std::string accessKey; // "" when the request carried none
    bool ended = false;    // false: the key named no open session, and the reply was "E01"
};

// What every login answers while the login switch is on.
struct LoginAnswer {
    std::string resCode;
    std::string resMsg;
};

// One environment's member of the maintenance state file. The launcher treats only state 1 as
// maintenance, so any other number is worth serving too.
struct Maintenance {
    int state = 0;
    std::string notice; // address of the maintenance notice; "" for none
};

// One entry of the banner lists: the picture, the page a click opens, and for cards a caption.
struct Banner {
    std::string imgUrl;
    std::string linkUrl;
    std::optional<std::string> title;
};

// The banner lists; an absent list is left out of the reply.
struct Banners {
    std::optional<std::vector<Banner>> main; // the carousel
    std::optional<std::vector<Banner>> list; // the cards
};

// How the banner endpoint fails on demand.
// How the signature beside a patch list (<list>.sig) is served.
enum class ListSignature {
    good,        // signed with the local TEST key, which the local build profile trusts
    missing,     // 404
    bad,         // the good signature with one bit flipped
    otherStudio, // signed with a second TEST key that no build trusts
    // Signed with a third TEST key, the studio's next one; "<list>.keys" holds the statement that
    // names it, signed with the local TEST key.
    rotated,
    // The same, but the statement is signed with the other studio's key.
    rotatedByOtherStudio,
};

enum class BannerFault {
    none,
    notFound,    // 404
    resultFalse, // 200 with "result": false and no "data"
};

// Who gets past the launcher's checks while the service is closed: callers from `ips` make the IP
// check answer true; `uids` make up the allow-list file.
struct AllowList {
    std::vector<std::string> ips;
    std::vector<std::int64_t> uids;
    // Further entries written as they stand, such as "null", which lets in players without a uid.
    std::vector<std::string> texts;
};

struct Options {
    int port = 0; // 0: any free port
    // Receives one line per answered request; the executable prints them.
    std::function<void(const std::string& line)> log;
};

} // namespace velk::sim
