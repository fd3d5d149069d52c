/*
 * Plays the web services a game launcher talks to (login, patch info, file trees, banners,
 * balances, event ingest) from one HTTP server on the loopback address. A request enters through
 * handle(), which records it and applies the delay and status switches; route() picks a handler by
 * path and gets a Reply back, and send() turns that into the httplib response. The setters and the
 * handlers share maps and records guarded by m_mutex, while accounts and fault switches are
 * objects of their own, called without that lock. m_changed wakes both those who wait for
 * envelopes and the pauses that stop() has to cut short. Addresses contain the port that start()
 * binds, so start() belongs before the calls that build or store them.
 */
#include "sim/services.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <random>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <httplib.h>

#include "sim/banner_art.h"
#include "sim/body_source.h"
#include "sim/dates.h"
#include "sim/gzip_encoder.h"
#include "sim/json.h"
#include "sim/file_hashes.h"
#include "sim/list_signing.h"
#include "sim/patch_list.h"
#include "sim/test_keys.h"

namespace velk::sim {

namespace {
namespace fs = std::filesystem;

// Used both to bind the server and to build the addresses handed out, so the two agree.
constexpr char kHost[] = "127.0.0.1";
// The paths up to kWorldLinkPath, and kBannerPath, are compared with what follows "/env/<name>" in
// route(); they keep their leading slash because firstSegment() leaves it on the rest.
constexpr char kPatchInfoPath[] = "/vuvoziroz_ad/api/launcher/info/patch.do";
constexpr char kIpCheckPath[] = "/vuvoziroz_ad/api/launcher/chk/ip.do";
constexpr char kLoginPath[] = "/auth/api/v2/auth/login.do";
constexpr char kLogoutPath[] = "/auth/api/v2/user/logout.do";
constexpr char kUserInfoPath[] = "/auth/api/v2/user/mypage/info/2.do";
constexpr char kWorldLinkPath[] = "/auth/api/v2/user/launcher/genmyworldlinkobj.do";
// This path and the next are relative to "/content": route() has taken that prefix off before it
// compares, and the address methods put it back through contentUrl().
constexpr char kMaintenanceFile[] = "/launcher/patchVersion/client_state.json";
constexpr char kAllowListFile[] = "/launcher/setting/velk-white-user.json";
// Carries the session's access key both ways: login() sets it on its answer, and logout(),
// userInfo() and worldLink() read it from the request.
constexpr char kAccessKeyHeader[] = "zuredu-diverizudor";
constexpr char kBannerPath[] = "/vuvoziroz_ad/api/launcher/info/banner.do";
constexpr char kBalancePath[] = "/web/v3/retrieve/x/staticBalanceOf";
constexpr char kTokenSymbol[] = "VELK";
// 1234567.5 tokens of 10^18 smallest units: a whole part that needs grouping and a fraction.
constexpr char kDefaultBalance[] = "1234567500000000000000000";
constexpr char kControlClientPath[] = "/control/client";
constexpr char kJson[] = "application/json";
constexpr char kText[] = "text/plain; charset=utf-8";
constexpr char kHtml[] = "text/html; charset=utf-8";
// The environments the launcher offers: each has a maintenance entry from the start, and each gets
// a launcher version that names no environment.
constexpr const char* kEnvironments[] = {"live", "liveqa", "qa", "dev"};
// The size of each stream's buffer and the most that one provider call reads from a body. A read
// larger than this would run past the buffer.
constexpr std::size_t kChunk = 16 * 1024;
// At a limited rate a body goes out in pieces of a twentieth of a second's bytes. At 100000 bytes
// per second that is 5000 bytes after each pause of 50 ms.
constexpr int kBytesPerSecondSlices = 20;
// How long the lists of a run stay good: longer than any test or demo runs.
constexpr std::time_t kListValidity = 30 * 24 * 60 * 60;

// The news the default banners announce: each has a picture on the content host and a page there.
struct NewsItem {
    // Names the page /content/news/<slug>.html. newsPage() returns the first match, main news
    // before cards, so a slug used twice would hide the later page.
    const char* slug;
    const char* title;
    // The file name under /content/banner/. artOf() compares it exactly, and bannerImage() keeps
    // the drawn picture under the same name.
    const char* image;
    const char* caption;
    std::uint32_t hue;
};

constexpr NewsItem kMainNews[] = {
    {"season-one", "Season One begins", "main-1.png", "SEASON ONE", 0x5B4EFB},
    {"world-event", "The world event is live", "main-2.png", "WORLD EVENT", 0x2E72D0},
    {"patch-notes", "Patch notes 1.0.1", "main-3.png", "PATCH 1.0.1", 0xBA511D},
};

constexpr NewsItem kCardNews[] = {
    {"weekend-event", "Weekend event: double rewards", "card-1.png", "EVENT", 0x8E44FB},
    {"token-rewards", "VELK token rewards", "card-2.png", "TOKEN", 0xE0A030},
    {"art-contest", "Community art contest", "card-3.png", "CONTEST", 0x2EA08C},
    {"guide", "Guide for new players", "card-4.png", "GUIDE", 0x2E72D0},
    {"maintenance-notice", "Maintenance notice", "card-5.png", "NOTICE", 0xBA511D},
    {"patch-notes-1-0-1", "Patch notes 1.0.1", "card-6.png", "PATCH", 0x5B4EFB},
};

// Twice the size the launcher shows them at, as pictures for sharp screens are.
constexpr int kMainWidth = 1366;
constexpr int kMainHeight = 768;
constexpr int kCardWidth = 328;
constexpr int kCardHeight = 252;
constexpr int kSideWidth = 492;
constexpr int kSideHeight = 1216;
constexpr char kInspectImage[] = "banner_inspect.png";
// The leading slash is part of the name that artOf() compares. As route() has taken off "/content"
// and "/banner/" by then, the picture answers to /content/banner//bannerSideRight.png.
constexpr char kSideImage[] = "/bannerSideRight.png";

// The picture of a name under /content/banner/, or absent for a name without one.
std::optional<BannerArt> artOf(std::string_view name)
{
    for (const NewsItem& item : kMainNews) {
        if (name == item.image) {
            return BannerArt{kMainWidth, kMainHeight, item.hue, item.caption, false};
        }
    }
    for (const NewsItem& item : kCardNews) {
        if (name == item.image) {
            return BannerArt{kCardWidth, kCardHeight, item.hue, item.caption, false};
        }
    }
    if (name == kInspectImage) {
        return BannerArt{kMainWidth, kMainHeight, 0xF2A33A, "MAINTENANCE", true};
    }
    if (name == kSideImage) {
        return BannerArt{kSideWidth, kSideHeight, 0x8E44FB, "VELK\nWORLD", false};
    }
    return std::nullopt;
}

// An absent title leaves the member out altogether rather than writing null or an empty string.
std::string bannerJson(const Banner& banner)
{
    std::string json =
        "{\"imgUrl\":" + jsonString(banner.imgUrl) + ",\"linkUrl\":" + jsonString(banner.linkUrl);
    if (banner.title) {
        json += ",\"title\":" + jsonString(*banner.title);
    }
    return json + "}";
}

std::string bannerListJson(const std::vector<Banner>& banners)
{
    std::string json = "[";
    for (const Banner& banner : banners) {
        // The text starts as "[", so a size above 1 means that an entry is already there and a
        // comma is due.
        json += (json.size() > 1 ? "," : "") + bannerJson(banner);
    }
    return json + "]";
}

// The chain each chain host serves, by the public id the launcher sends.
std::optional<std::string_view> chainIdOf(std::string_view chain)
{
    // An absent result also tells route() that there is no such chain host. balance() compares the
    // id as text, so a query has to spell it exactly like this.
    if (chain == "live") {
        return "0x2105";
    }
    if (chain == "test") {
        return "0x14a34";
    }
    return std::nullopt;
}

// Short, so that stop() is not held up by an idle kept-alive connection of a client.
constexpr time_t kKeepAliveSeconds = 1;

// Takes the prefix off only when it is there. On false the view is unchanged, which lets route()
// try one prefix after another on the same path.
bool consume(std::string_view& text, std::string_view prefix)
{
    if (!text.starts_with(prefix)) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

// Splits before the first slash and leaves the slash on the rest: "live/auth/x" gives "live" and
// "/auth/x", and "live" alone gives an empty rest. Both parts are views into the caller's text and
// live no longer than it does.
std::pair<std::string_view, std::string_view> firstSegment(std::string_view path)
{
    const auto slash = path.find('/');
    if (slash == std::string_view::npos) {
        return {path, {}};
    }
    return {path.substr(0, slash), path.substr(slash)};
}

// The characters go through unsigned char because std::tolower is undefined for negative values,
// which a plain char above 127 can be.
std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Takes off blanks and tabs only, not line ends, and returns a view into the same text.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string patchEntryJson(const PatchEntry& entry)
{
    return "{\"patchFile\":" + jsonString(entry.patchFile) +
           ",\"patchVersion\":" + jsonString(entry.patchVersion) + "}";
}

// An entry that is not set is left out, so an environment with neither still answers S01 with an
// empty "data" object.
std::string patchInfoJson(const PatchInfo& info)
{
    std::string data;
    if (info.launcher) {
        data += "\"launcher\":" + patchEntryJson(*info.launcher);
    }
    if (info.client) {
        // The std::string in the middle is needed: the conditional gives a plain pointer, and two
        // pointers cannot be added.
        data += (data.empty() ? "" : ",") + std::string("\"client\":") + patchEntryJson(*info.client);
    }
    return "{\"resCode\":\"S01\",\"data\":{" + data + "}}";
}

// `result` is put in as finished JSON, not as text to quote. A caller with a string has to pass it
// through jsonString() first, as worldLink() does; an empty one leaves the member out.
std::string resultJson(std::string_view resCode, std::string_view resMsg, std::string_view result = {})
{
    std::string json = "{\"resCode\":" + jsonString(resCode) + ",\"resMsg\":" + jsonString(resMsg);
    if (!result.empty()) {
        json += ",\"result\":" + std::string(result);
    }
    return json + "}";
}

// The answer of logout(), userInfo() and worldLink() when the access key finds no session. They
// send it with HTTP status 200, so a client has to look at resCode.
std::string sessionEndedJson()
{
    return resultJson("E01", "Your login session has ended. Please log in again.");
}

// The apostrophe passes unchanged, so an attribute value built from this has to stand in double
// quotes, as the link in webLoginPage() does.
std::string htmlEscaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Escapes the title but inserts the body as markup. Whoever builds the body has to escape the
// texts inside it.
std::string htmlPage(std::string_view title, std::string_view body)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + htmlEscaped(title) +
           "</title></head>\n<body>\n<h1>" + htmlEscaped(title) + "</h1>\n" + std::string(body) +
           "</body></html>\n";
}

// The value of a string member "event_id" in one JSON line; ids are hex, so no escapes to undo.
std::optional<std::string> eventIdIn(std::string_view line)
{
    // A text search, not a JSON parse: the first occurrence of the quoted name decides, and blanks
    // around the colon are allowed. {"event_id" : "ab12"} gives ab12. The opening quote in the key
    // keeps a longer name such as "last_event_id" from matching.
    const std::string_view key = "\"event_id\"";
    const auto at = line.find(key);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = trimmed(line.substr(at + key.size()));
    if (!consume(rest, ":")) {
        return std::nullopt;
    }
    rest = trimmed(rest);
    if (!consume(rest, "\"")) {
        return std::nullopt;
    }
    const auto end = rest.find('"');
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(rest.substr(0, end));
}

// The envelope header names the event; without it, the first item's payload does.
std::string eventId(std::string_view body)
{
    // Three lines are enough: the envelope header, the header of the first item, and that item's
    // payload. The rest of a large body is not looked at.
    std::vector<std::string_view> lines;
    while (lines.size() < 3 && !body.empty()) {
        const auto end = body.find('\n');
        // Without another line end, `end` is npos and substr() takes all that is left as the last
        // line.
        lines.push_back(body.substr(0, end));
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    }
    // Index 1, the item's own header, is passed over; the event's id is looked for in the envelope
    // header and then in the payload.
    for (const std::size_t index : {std::size_t{0}, std::size_t{2}}) {
        if (index < lines.size()) {
            if (auto id = eventIdIn(lines[index])) {
                return *id;
            }
        }
    }
    // Handlers run on several httplib threads at once, and the generator has no lock of its own,
    // so each thread keeps one.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // Two 64-bit numbers of 16 hex digits each, and the terminating zero. The made-up id appears
    // only in the answer; the stored envelope keeps the body as it came.
    char id[33];
    std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    return id;
}

// Versions name trees, and so path segments of the addresses they are served under.
bool isVersionText(std::string_view version)
{
    // Checks the characters only, not their arrangement. What passes needs no encoding when it
    // becomes part of an address.
    return !version.empty() && version.find_first_not_of("0123456789.") == std::string_view::npos;
}

std::string jsonStringArray(const std::vector<std::string>& values)
{
    std::string json = "[";
    for (const std::string& value : values) {
        json += (json.size() > 1 ? "," : "") + jsonString(value);
    }
    return json + "]";
}

// Gives -1 for a character that is no hex digit, which urlDecoded() uses to tell an escape from a
// plain percent sign.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Form decoding: "+" becomes a blank, and a percent sign without two hex digits after it stays as
// written. "%41%zz+b" becomes "A%zz b". Nothing is rejected, so the function has no error to
// report.
std::string urlDecoded(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            // Only a "+" written as such becomes a blank; an encoded one, "%2B", takes the next
            // branch and comes out as "+".
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
                   hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            // Steps over the two digits just used; the loop's own increment passes the percent
            // sign.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The query's parameters in the order they were written; httplib's own map sorts them by name.
std::vector<std::pair<std::string, std::string>> orderedParameters(std::string_view target)
{
    // Repeated names are kept as separate entries, and a name without "=" gets an empty value:
    // "?a=1&&b" gives a with "1" and b with "". The split at "&" and "=" comes before decoding, so
    // an encoded "%26" stays inside its value.
    std::vector<std::pair<std::string, std::string>> parameters;
    const auto question = target.find('?');
    if (question == std::string_view::npos) {
        return parameters;
    }
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        const auto equals = pair.find('=');
        parameters.emplace_back(urlDecoded(pair.substr(0, equals)),
                                equals == std::string_view::npos ? std::string()
                                                                 : urlDecoded(pair.substr(equals + 1)));
    }
    return parameters;
}

// Tells which requests get the download round trip in handle() and the slow bodies in
// writePaced(). The other paths are spared both.
bool isDownloadHostPath(std::string_view path)
{
    return path.starts_with("/files/") || path.starts_with("/lists/");
}

// What a Range header asks of a body of `size` bytes. Only one range is answered as a part; a list
// of several gets the whole body, which a server may always send instead.
struct RangeAsked {
    // `whole` stands for a missing, malformed or unsupported range, which is answered as if none
    // had been asked; `unsatisfiable` becomes a 416 answer.
    enum class Kind { whole, part, unsatisfiable } kind = Kind::whole;
    // Offset and length have a meaning for `part` only. There the length is at least 1, and offset
    // plus length does not go past the size.
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Digits only; a number too large for 64 bits counts as the largest, which no file reaches.
std::optional<std::uint64_t> rangeNumber(std::string_view text)
{
    // std::from_chars stops at the first character that is no digit and reports success for what
    // came before it, so "12x" has to be turned away here.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return error == std::errc() ? std::optional(value) : std::nullopt;
}

// With a body of 1000 bytes, "bytes=0-499" gives offset 0 and length 500, "bytes=900-" gives 900
// and 100, "bytes=-200" gives 800 and 200, and "bytes=1000-" is unsatisfiable. Positions in the
// header are inclusive, hence the + 1 at the end.
RangeAsked rangeAsked(std::string_view header, std::uint64_t size)
{
    using Kind = RangeAsked::Kind;
    std::string_view ranges = trimmed(header);
    const auto equals = ranges.find('=');
    if (equals == std::string_view::npos ||
        lowerCase(std::string(trimmed(ranges.substr(0, equals)))) != "bytes") {
        return {};
    }
    ranges = trimmed(ranges.substr(equals + 1));
    const auto dash = ranges.find('-');
    if (ranges.find(',') != std::string_view::npos || dash == std::string_view::npos) {
        return {};
    }
    const std::string_view firstText = trimmed(ranges.substr(0, dash));
    const std::string_view lastText = trimmed(ranges.substr(dash + 1));
    if (firstText.empty()) { // the last N bytes
        const auto suffix = rangeNumber(lastText);
        if (!suffix) {
            return {};
        }
        // The last zero bytes, or the last bytes of an empty body, are no bytes at all, and a 206
        // answer cannot describe an empty part.
        if (*suffix == 0 || size == 0) {
            return {Kind::unsatisfiable};
        }
        // Taking the smaller one keeps size - length from wrapping below zero: the last 5000 bytes
        // of a 1000-byte body are the whole body from offset 0.
        const std::uint64_t length = std::min(*suffix, size);
        return {Kind::part, size - length, length};
    }
    // An open end counts as the largest number and is cut to the body's end in the last line.
    const auto first = rangeNumber(firstText);
    const auto last =
        lastText.empty() ? std::optional(std::numeric_limits<std::uint64_t>::max()) : rangeNumber(lastText);
    // A last position before the first makes the header invalid, and an invalid range is ignored
    // instead of being answered with 416.
    if (!first || !last || *last < *first) {
        return {};
    }
    // Has to come before size - 1 is used: with a size of 0 it holds for any first position, so
    // the subtraction below cannot wrap.
    if (*first >= size) {
        return {Kind::unsatisfiable};
    }
    // For "bytes=990-2000" of 1000 bytes: min(2000, 999) - 990 + 1 = 10 bytes from offset 990.
    return {Kind::part, *first, std::min(*last, size - 1) - *first + 1};
}

// Strong: it changes with the size and with the modification time to the nanosecond, so a file
// rewritten within the same second gets another tag.
std::optional<std::string> entityTag(const fs::path& file)
{
    std::error_code error;
    const auto size = fs::file_size(file, error);
    // The time is asked only when the size could be read. A failure of either call leaves `error`
    // set, and the file goes without a tag.
    const auto modified = error ? fs::file_time_type() : fs::last_write_time(file, error);
    if (error) {
        return std::nullopt;
    }
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before it is written as a number.
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::file_clock::to_sys(modified).time_since_epoch());
    char tag[64];
    std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(nanoseconds.count()));
    return std::string(tag);
}

// A request that httplib answers itself is recorded once it has been answered; this tells the
// logger whether the handler saw it. httplib answers 416 to a Range it cannot parse (another unit,
// blanks, a last position before the first) before any handler runs, where a server should rather
// ignore another unit.
thread_local bool t_handled = false;

// Compares component by component, so /a/tree2 does not count as inside /a/tree. The root itself
// is not inside either. Both paths have to be canonical, because dots and links are not resolved
// here.
bool isInside(const fs::path& root, const fs::path& path)
{
    const auto [rootEnd, pathAt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return rootEnd == root.end() && pathAt != path.end();
}
} // namespace

// What a handler decides about its answer, kept apart from httplib until send() applies it. This
// lets answerRange() still change the status, the headers and the part after conditional() has
// built the reply.
struct Services::Reply {
    int status = 200;
    std::string contentType = kText;
    std::vector<std::pair<std::string, std::string>> headers;
    // A null body means that only status and headers are set, as for the 304 of conditional().
    std::shared_ptr<BodySource> body;
    // Only these bytes of the body go out (a range answered with 206).
    std::uint64_t partOffset = 0;
    // When absent, the whole body goes out. answerRange() sets it together with partOffset and
    // status 206.
    std::optional<std::uint64_t> partLength;

    static Reply text(int status, std::string text, std::string contentType = kText)
    {
        Reply reply;
        reply.status = status;
        reply.contentType = std::move(contentType);
        reply.body = BodySource::fromText(std::move(text));
        return reply;
    }
    static Reply notFound() { return text(404, "not found\n"); }
};

Services::Services(Options options)
    : m_options(std::move(options))
{
    const std::time_t now = std::time(nullptr);
    // The sequence is the start time in seconds, so a later run has a higher one as long as the
    // clock moves forward. Lists of the same run share it unless a switch gives a tree its own
    // release.
    m_release = ListRelease{.sequence = static_cast<long long>(now), .expires = now + kListValidity};
    for (const char* environment : kEnvironments) {
        m_maintenance[environment] = Maintenance{};
    }
    if (const auto user = m_accounts.user(kDefaultUserId)) {
        // Stored under the lower-case address, because balance() looks wallets up that way.
        m_balances[lowerCase(user->baseWallet)] = kDefaultBalance;
    }
}

Services::~Services()
{
    stop();
}

// Does nothing while a server is running. When the port cannot be bound it throws before m_server
// is set, so a later call can try again. It returns once the server is running or its listening
// thread has ended.
void Services::start()
{
    if (m_server) {
        return;
    }
    auto server = std::make_unique<httplib::Server>();
    server->set_address_family(AF_INET);
    server->set_keep_alive_timeout(kKeepAliveSeconds);
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    // One handler takes all paths, so that route() alone decides what exists. httplib also sends
    // HEAD requests through the Get handlers.
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
    // httplib calls the logger after a request has been answered, on the thread that handled it.
    // That is why a thread-local flag is enough to link the two, and why it is cleared here for
    // the thread's next request.
    server->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        if (!t_handled) {
            record(request, response.status);
        }
        t_handled = false;
        if (m_options.log) {
            m_options.log(request.method + " " + request.path + " " + std::to_string(response.status));
        }
    });

    int port = m_options.port;
    if (port == 0) {
        port = server->bind_to_any_port(kHost);
    } else if (!server->bind_to_port(kHost, port)) {
        port = -1;
    }
    if (port <= 0) {
        throw std::runtime_error("cannot listen on " + std::string(kHost) + ":" +
                                 std::to_string(m_options.port));
    }
    {
        // A stop() before this left the flag set. Without the reset, each pause() of the new run
        // would end at once and handle() would drop delayed requests unanswered.
        std::lock_guard lock(m_mutex);
        m_stopping = false;
    }
    // Set before the listening thread starts, because the handlers build addresses from it without
    // a lock.
    m_port = port;
    m_server = std::move(server);
    // Shared with the thread, which may outlive this call. It ends the wait below if listening
    // stops before the server was ever seen running.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    m_thread = std::thread([server = m_server.get(), ended] {
        server->listen_after_bind();
        *ended = true;
    });
    // stop() only takes effect on a server that runs, so wait until it does.
    while (!m_server->is_running() && !*ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The order matters: the flag and the wake-up release handlers that sit in pause(), then the
// server stops, then the thread is joined, and only then is the server destroyed, since the thread
// uses a plain pointer to it. Without the first step the join would wait for the configured delays
// to run out.
void Services::stop()
{
    if (!m_server) {
        return;
    }
    {
        // Set under the mutex that pause() holds while it checks the flag, so the wake-up cannot
        // fall between that check and the wait.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_server->stop();
    m_thread.join();
    m_server.reset();
}

// Meaningful once start() has returned. stop() leaves the value as it was.
int Services::port() const
{
    return m_port;
}

std::string Services::baseUrl() const
{
    return "http://" + std::string(kHost) + ":" + std::to_string(m_port);
}

// The name goes into the path as it is, and route() reads it back up to the next slash, so it has
// to be a single segment without characters that need encoding.
std::string Services::authUrl(const std::string& environment) const
{
    return baseUrl() + "/env/" + environment;
}

std::string Services::patchInfoUrl(const std::string& environment) const
{
    return authUrl(environment) + kPatchInfoPath;
}

std::string Services::contentUrl() const
{
    return baseUrl() + "/content";
}

std::string Services::maintenanceFileUrl() const
{
    return contentUrl() + kMaintenanceFile;
}

std::string Services::allowListFileUrl() const
{
    return contentUrl() + kAllowListFile;
}

std::string Services::bannerImageUrl(const std::string& name) const
{
    return contentUrl() + "/banner/" + name;
}

Banners Services::defaultBanners() const
{
    // Both lists are set, though empty, because the loops below reach into the optionals without a
    // check.
    Banners banners{std::vector<Banner>(), std::vector<Banner>()};
    for (const NewsItem& item : kMainNews) {
        // Main banners go out without a title; the cards below carry theirs.
        banners.main->push_back(
            {bannerImageUrl(item.image), contentUrl() + "/news/" + item.slug + ".html", {}});
    }
    for (const NewsItem& item : kCardNews) {
        banners.list->push_back(
            {bannerImageUrl(item.image), contentUrl() + "/news/" + item.slug + ".html", item.title});
    }
    return banners;
}

// Replaces the default banners as a whole. A list left absent here is also absent from the answer
// of bannerList().
void Services::setBanners(Banners banners)
{
    std::lock_guard lock(m_mutex);
    m_banners = std::move(banners);
}

Banners Services::banners() const
{
    {
        std::lock_guard lock(m_mutex);
        if (m_banners) {
            return *m_banners;
        }
    }
    // Built on each call rather than stored, because the addresses contain the port.
    return defaultBanners();
}

std::string Services::chainUrl(const std::string& chain) const
{
    return baseUrl() + "/chain/" + chain;
}

std::string Services::webLoginUrl(const std::string& environment) const
{
    return baseUrl() + "/web/" + environment;
}

std::string Services::treeUrl(const std::string& tree) const
{
    return baseUrl() + "/files/" + tree;
}

std::string Services::patchListUrl(const std::string& tree) const
{
    return baseUrl() + "/lists/" + tree + ".txt";
}

// The switch for lists without a release wins over a release set for the tree, and that one wins
// over the release of the run.
std::optional<ListRelease> Services::listRelease(const std::string& tree) const
{
    if (m_faults.listsWithoutRelease()) {
        return std::nullopt;
    }
    return m_faults.listRelease(tree).value_or(m_release);
}

std::string Services::sentryUrl() const
{
    return baseUrl() + "/sentry";
}

// Sentry clients put "/api/" before the last path segment: the DSN path /sentry/7 makes them post
// to /sentry/api/7/envelope/, which is the address route() listens for.
std::string Services::sentryDsn(const std::string& publicKey, const std::string& project) const
{
    return "http://" + publicKey + "@" + std::string(kHost) + ":" + std::to_string(m_port) + "/sentry/" +
           project;
}

// Replaces launcher and client entry together, while the version methods below change only one of
// the two.
void Services::setPatchInfo(const std::string& environment, PatchInfo info)
{
    std::lock_guard lock(m_mutex);
    m_patchInfo[environment] = std::move(info);
}

// The environment then answers 404 for its patch info, until an entry is set for it again;
// announcing a version to all environments also brings back those of kEnvironments.
void Services::clearPatchInfo(const std::string& environment)
{
    std::lock_guard lock(m_mutex);
    m_patchInfo.erase(environment);
}

// Only the folder's path is kept. Files and lists are read when they are asked for, so later
// changes in the folder show in the next answer.
void Services::addTree(const std::string& name, const fs::path& folder)
{
    std::lock_guard lock(m_mutex);
    m_trees[name] = folder;
}

// Patch info that points to the tree stays, but the list and the files behind it answer 404 from
// here on.
void Services::removeTree(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    m_trees.erase(name);
}

// Version 1.0.1 with build 7 becomes the tree launcher-1.0.1-7 and is announced as "1.0.1+7". The
// list address is stored complete with its port, so the server has to be started first. The tree's
// name is returned.
std::string Services::addLauncherVersion(const std::string& version, int build, const fs::path& folder,
                                         const std::optional<std::string>& environment)
{
    // "+" would need care in a path, so the build joins the tree's name with "-".
    const std::string tree = "launcher-" + version + "-" + std::to_string(build);
    const PatchEntry entry{patchListUrl(tree), version + "+" + std::to_string(build)};
    std::lock_guard lock(m_mutex);
    m_trees[tree] = folder;
    if (environment) {
        m_patchInfo[*environment].launcher = entry;
        return tree;
    }
    for (const char* known : kEnvironments) {
        // Creates only the entries that are missing and leaves an existing client entry alone. The
        // loop that follows also reaches environments under other names that were set earlier.
        m_patchInfo.try_emplace(known);
    }
    for (auto& [name, info] : m_patchInfo) {
        info.launcher = entry;
    }
    return tree;
}

// Throws for a malformed version before anything is changed. The tree is registered first and
// announced afterwards, because announceClientVersion() finds it through m_clientTrees.
std::string Services::addClientVersion(const std::string& version, const fs::path& folder,
                                       const std::optional<std::string>& environment)
{
    if (!isVersionText(version)) {
        throw std::invalid_argument("a client version is digits and dots, not \"" + version + "\"");
    }
    const std::string tree = "client-" + version;
    {
        // Held in a block of its own: announceClientVersion() locks the same mutex and must not be
        // called with it held.
        std::lock_guard lock(m_mutex);
        m_trees[tree] = folder;
        m_clientTrees[version] = tree;
    }
    announceClientVersion(version, environment);
    return tree;
}

std::optional<std::vector<std::string>>
Services::announceClientVersion(const std::string& version, const std::optional<std::string>& environment)
{
    // A version that was not added before changes nothing and gives an absent result. Otherwise
    // the result names the environments that now offer it. As the trees of earlier versions stay
    // registered, this can also switch back to one of them.
    std::lock_guard lock(m_mutex);
    const auto found = m_clientTrees.find(version);
    if (found == m_clientTrees.end()) {
        return std::nullopt;
    }
    const PatchEntry entry{patchListUrl(found->second), version};
    if (environment) {
        m_patchInfo[*environment].client = entry;
        return std::vector<std::string>{*environment};
    }
    for (const char* known : kEnvironments) {
        m_patchInfo.try_emplace(known);
    }
    std::vector<std::string> changed;
    for (auto& [name, info] : m_patchInfo) {
        info.client = entry;
        changed.push_back(name);
    }
    return changed;
}

std::vector<std::string> Services::clientVersions() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> versions;
    for (const auto& [version, tree] : m_clientTrees) {
        versions.push_back(version);
    }
    return versions;
}

void Services::addUser(User user)
{
    // The accounts are used without m_mutex, here and in the handlers, so code behind m_accounts
    // must not count on that lock being held.
    m_accounts.addUser(std::move(user));
}

std::vector<User> Services::users() const
{
    return m_accounts.users();
}

std::string Services::issueLoginLink(const std::string& environment, const std::string& userId)
{
    return m_accounts.loginLink(environment, userId);
}

std::vector<Session> Services::sessions() const
{
    return m_accounts.sessions();
}

std::vector<LogoutRecord> Services::logouts() const
{
    return m_accounts.logouts();
}

std::optional<std::int64_t> Services::redeemToken(const std::string& token)
{
    return m_accounts.redeemToken(token);
}

// True lets all addresses pass in ipCheck(); false leaves the decision to the ips of the allow
// list.
void Services::setIpAllowed(bool allowed)
{
    std::lock_guard lock(m_mutex);
    m_ipAllowed = allowed;
}

// Feeds two answers: the ips go to ipCheck(), the uids and texts to allowListFile().
void Services::setAllowList(AllowList allowList)
{
    std::lock_guard lock(m_mutex);
    m_allowList = std::move(allowList);
}

void Services::setMaintenance(const std::string& environment, Maintenance maintenance)
{
    std::lock_guard lock(m_mutex);
    m_maintenance[environment] = std::move(maintenance);
}

// Takes the environment out of the maintenance file altogether, unlike setting a default
// Maintenance, which keeps its entry there.
void Services::clearMaintenance(const std::string& environment)
{
    std::lock_guard lock(m_mutex);
    m_maintenance.erase(environment);
}

// The key is lower case, so an address with mixed-case hex digits finds the same balance. The
// amount is text and is sent as a JSON string, which keeps numbers beyond 64 bits exact.
void Services::setBalance(const std::string& wallet, std::string balance)
{
    std::lock_guard lock(m_mutex);
    m_balances[lowerCase(wallet)] = std::move(balance);
}

// The wallet then answers with a balance of "0", like one that was never set.
void Services::clearBalance(const std::string& wallet)
{
    std::lock_guard lock(m_mutex);
    m_balances.erase(lowerCase(wallet));
}

std::vector<BalanceQuery> Services::balanceQueries() const
{
    std::lock_guard lock(m_mutex);
    return m_balanceQueries;
}

std::vector<RequestRecord> Services::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// The path has to match exactly and is compared without the query, which the record holds in a
// separate field.
std::vector<RequestRecord> Services::requestsTo(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    std::vector<RequestRecord> matching;
    std::copy_if(m_requests.begin(), m_requests.end(), std::back_inserter(matching),
                 [&](const RequestRecord& request) { return request.path == path; });
    return matching;
}

// Both lists are cleared together because they belong together by index. The id counter runs on,
// so a request still being answered finds no record afterwards instead of changing that of a newer
// one.
void Services::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
    m_requestIds.clear();
}

std::vector<Envelope> Services::envelopes() const
{
    std::lock_guard lock(m_mutex);
    return m_envelopes;
}

// Counts the envelopes already there, so it returns at once if enough have come in. False means
// that the time ran out first. After clearEnvelopes() the count starts from zero again.
bool Services::waitForEnvelopes(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_envelopes.size() >= count; });
}

void Services::clearEnvelopes()
{
    std::lock_guard lock(m_mutex);
    m_envelopes.clear();
}

// Runs on httplib's threads, several requests at a time. Each step may end the request early: a
// pause cut short by stop() returns without an answer, and a forced status takes the place of
// route().
void Services::handle(const httplib::Request& request, httplib::Response& response)
{
    t_handled = true;
    // Recorded before the headers are touched and before any delay, so the record still shows
    // Accept-Encoding and the request is visible while its answer is pending.
    const std::uint64_t id = record(request);
    // Every encoding and every range is chosen here: cpp-httplib would otherwise compress chunked
    // text bodies on its own for clients that accept gzip, on top of the gzip switch, and cut any
    // body to a Range whatever the file's answer is. The request object is cpp-httplib's own
    // mutable one, handed to handlers as const.
    auto& mutableRequest = const_cast<httplib::Request&>(request);
    mutableRequest.headers.erase("Accept-Encoding");
    // Clears only what httplib has parsed. The Range header itself stays, and answerRange() reads
    // it from there.
    mutableRequest.ranges.clear();

    if (const auto delay = m_faults.answerDelay(request.path); delay && !pause(*delay)) {
        return; // stopping
    }
    // Comes on top of the answer delay above; a download path with both switches set waits for the
    // sum.
    if (const auto roundTrip = m_faults.downloadRoundTrip();
        roundTrip && isDownloadHostPath(request.path) && !pause(*roundTrip)) {
        return;
    }
    Reply reply;
    // Asked before route(), so a request with a forced status has no other effect: it logs nobody
    // in and adds no envelope.
    if (const auto status = m_faults.takeStatus(request.path)) {
        // 1xx, 204 and 304 answers carry no body: one would be read as the next answer on the
        // connection.
        const bool bodiless = *status < 200 || *status == 204 || *status == 304;
        reply = Reply::text(*status, bodiless ? std::string()
                                              : std::to_string(*status) +
                                                    " from a fault switch of the local game services\n");
    } else {
        // An exception from a handler, such as one thrown while a list is made or signed, becomes
        // a 500 answer whose text is its message.
        try {
            reply = route(request);
        } catch (const std::exception& error) {
            reply = Reply::text(500, std::string(error.what()) + "\n");
        }
    }
    send(request.path, id, std::move(reply), response);
}

// Returns the id under which noteStatus() and noteBodyBytes() later find the record. The logger
// passes the final status straight away, because no send() follows for those requests.
std::uint64_t Services::record(const httplib::Request& request, int status)
{
    RequestRecord entry;
    entry.status = status;
    entry.method = request.method;
    entry.path = request.path;
    // The query is taken from the raw target, so it is kept as the client wrote it, without
    // decoding.
    if (const auto question = request.target.find('?'); question != std::string::npos) {
        entry.query = request.target.substr(question + 1);
    }
    for (const auto& [name, value] : request.headers) {
        std::string key = lowerCase(name);
        // cpp-httplib files the peer's and its own address among the headers; no client sent them.
        if (key == "remote_addr" || key == "remote_port" || key == "local_addr" || key == "local_port") {
            continue;
        }
        auto [at, inserted] = entry.headers.emplace(std::move(key), value);
        // A header sent more than once becomes one entry with its values joined: "X-A: 1" and
        // "X-A: 2" are recorded as x-a with "1, 2".
        if (!inserted) {
            at->second += ", " + value;
        }
    }
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(entry));
    // Pushed under the same lock as the record, so that an id and its record keep the same index.
    m_requestIds.push_back(m_nextRequestId);
    return m_nextRequestId++;
}

void Services::noteStatus(std::uint64_t id, int status)
{
    std::lock_guard lock(m_mutex);
    // The newest records are the ones still being answered.
    const auto found = std::find(m_requestIds.rbegin(), m_requestIds.rend(), id);
    if (found != m_requestIds.rend()) {
        // Turns the reverse position into an index. With ids 5, 6, 7 and a search for 7, rend() -
        // found is 3, which gives index 2. An id cleared in the meantime is not found and is
        // ignored.
        m_requests[static_cast<std::size_t>(m_requestIds.rend() - found - 1)].status = status;
    }
}

// The change may be negative: writePaced() takes back bytes it had counted when the write fails.
void Services::noteBodyBytes(std::uint64_t id, std::int64_t change)
{
    std::lock_guard lock(m_mutex);
    const auto found = std::find(m_requestIds.rbegin(), m_requestIds.rend(), id);
    if (found != m_requestIds.rend()) {
        m_requests[static_cast<std::size_t>(m_requestIds.rend() - found - 1)].bodyBytes += change;
    }
}

// Each branch takes its prefix off `path`, and what is left is compared. Once a prefix has
// matched, the other branches are out, so a wrong method or an unknown rest falls through to the
// 404 at the end.
Services::Reply Services::route(const httplib::Request& request)
{
    // HEAD takes the same handlers as GET, so its headers are those of the full answer.
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool post = request.method == "POST";
    std::string_view path = request.path;
    if (consume(path, "/env/")) {
        const auto [name, rest] = firstSegment(path);
        const std::string environment(name);
        // Stands before the check for an empty name, so patch info set for the empty name can be
        // asked for too.
        if (get && rest == kPatchInfoPath) {
            return patchInfo(environment);
        }
        if (environment.empty()) {
            return Reply::notFound();
        }
        if (get && rest == kBannerPath) {
            return bannerList();
        }
        if (get && rest == kIpCheckPath) {
            return ipCheck(request);
        }
        if (post && rest == kLoginPath) {
            return login(request, environment);
        }
        if (post && rest == kLogoutPath) {
            return logout(request, environment);
        }
        if (post && rest == kUserInfoPath) {
            return userInfo(request, environment);
        }
        if (post && rest == kWorldLinkPath) {
            return worldLink(request, environment);
        }
    } else if (consume(path, "/content")) {
        if (get && path == kMaintenanceFile) {
            return maintenanceFile();
        }
        if (get && path == kAllowListFile) {
            return allowListFile();
        }
        if (get && consume(path, "/banner/")) {
            return bannerImage(std::string(path));
        }
        if (get && consume(path, "/news/") && path.ends_with(".html")) {
            // Five characters for ".html"; the list branches below do the same with the lengths of
            // their own endings.
            path.remove_suffix(5);
            return newsPage(std::string(path));
        }
    } else if (consume(path, "/chain/")) {
        const auto [chain, rest] = firstSegment(path);
        // An unknown chain is turned away here, so balance() is only called with one that has an
        // id.
        if (get && rest == kBalancePath && chainIdOf(chain)) {
            return balance(request, std::string(chain));
        }
    } else if (consume(path, "/web/")) {
        const auto [environment, rest] = firstSegment(path);
        if (get && !environment.empty() && rest == "/launcher") {
            return webLoginPage(request, std::string(environment));
        }
    } else if (consume(path, "/files/")) {
        const auto [tree, rest] = firstSegment(path);
        if (get && !tree.empty() && !rest.empty()) {
            // The rest starts with the slash, which is dropped: /files/client-1.0.1/data/a.bin
            // asks for "data/a.bin" in the tree client-1.0.1.
            return treeFile(request, std::string(tree), std::string(rest.substr(1)));
        }
    } else if (consume(path, "/lists/")) {
        // The slash check keeps a list to one segment after /lists/, which is the tree's whole
        // name.
        if (get && path.ends_with(".txt.sig") && path.find('/') == std::string_view::npos) {
            path.remove_suffix(8);
            return patchListSignature(request, std::string(path));
        }
        if (get && path.ends_with(".txt.keys") && path.find('/') == std::string_view::npos) {
            path.remove_suffix(9);
            return patchListKeys(request, std::string(path));
        }
        if (get && path.ends_with(".txt") && path.find('/') == std::string_view::npos) {
            path.remove_suffix(4);
            return patchList(request, std::string(path));
        }
    } else if (path == kControlClientPath) {
        if (post) {
            return controlClient(request);
        }
    } else if (consume(path, "/sentry/api/")) {
        const auto [project, rest] = firstSegment(path);
        if (request.method == "POST" && !project.empty() && (rest == "/envelope/" || rest == "/envelope")) {
            return ingest(request, std::string(project));
        }
    }
    return Reply::notFound();
}

Services::Reply Services::patchInfo(const std::string& environment)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_patchInfo.find(environment);
    if (found == m_patchInfo.end()) {
        return Reply::notFound();
    }
    return Reply::text(200, patchInfoJson(found->second), kJson);
}

// The form of the request is checked first, then the forced answer, then the password. A forced
// answer therefore needs a well-formed request and opens no session. A refused password is an HTTP
// 200 with code F02, and the access key of a good one travels in a header, not in the JSON.
Services::Reply Services::login(const httplib::Request& request, const std::string& environment)
{
    const auto body = readJsonObject(request.body);
    // Gives null for a body that is no object, for a missing member and for one of another kind,
    // so "type": "1" as a string is refused like a missing type.
    const auto member = [&](const char* name, JsonValue::Kind kind) -> const JsonValue* {
        if (!body) {
            return nullptr;
        }
        const auto found = body->find(name);
        return found != body->end() && found->second.kind == kind ? &found->second : nullptr;
    };
    const JsonValue* type = member("type", JsonValue::Kind::Number);
    const JsonValue* username = member("username", JsonValue::Kind::String);
    const JsonValue* password = member("password", JsonValue::Kind::String);
    // A request of another form is a fault of the client; a 400 makes it show instead of passing
    // as a refused password.
    if (!type || std::strtod(type->text.c_str(), nullptr) != 1.0 || !username || !password) {
        return Reply::text(400, "the login wants a JSON object with \"type\": 1, \"username\" and "
                                "\"password\"\n");
    }
    if (const auto forced = m_faults.loginAnswer()) {
        return Reply::text(200, resultJson(forced->resCode, forced->resMsg), kJson);
    }
    const auto session = m_accounts.logIn(environment, username->text, password->text);
    if (!session) {
        return Reply::text(200, resultJson("F02", "The ID or password is incorrect."), kJson);
    }
    Reply reply = Reply::text(200, resultJson("S01", "OK"), kJson);
    reply.headers.emplace_back(kAccessKeyHeader, session->accessKey);
    return reply;
}

Services::Reply Services::logout(const httplib::Request& request, const std::string& environment)
{
    // A missing header reads as an empty key.
    if (!m_accounts.logOut(environment, request.get_header_value(kAccessKeyHeader))) {
        return Reply::text(200, sessionEndedJson(), kJson);
    }
    return Reply::text(200, resultJson("S01", "OK"), kJson);
}

Services::Reply Services::userInfo(const httplib::Request& request, const std::string& environment)
{
    // The forced code comes before the session lookup, so it also answers a request that has no
    // session.
    if (const auto forced = m_faults.userInfoCode()) {
        return Reply::text(200, resultJson(*forced, "from a fault switch of the local game services"), kJson);
    }
    const auto user = m_accounts.userOf(environment, request.get_header_value(kAccessKeyHeader));
    if (!user) {
        return Reply::text(200, sessionEndedJson(), kJson);
    }
    const std::string mypage = "{\"mypage\":{\"uid\":" + std::to_string(user->uid) +
                               ",\"baseWallet\":" + jsonString(user->baseWallet) +
                               ",\"nickname\":" + jsonString(user->nickname) + "}}";
    return Reply::text(200, resultJson("S01", "OK", mypage), kJson);
}

Services::Reply Services::worldLink(const httplib::Request& request, const std::string& environment)
{
    if (const auto forced = m_faults.worldLinkCode()) {
        return Reply::text(200, resultJson(*forced, "from a fault switch of the local game services"), kJson);
    }
    const auto user = m_accounts.userOf(environment, request.get_header_value(kAccessKeyHeader));
    if (!user) {
        return Reply::text(200, sessionEndedJson(), kJson);
    }
    // The result is a plain JSON string, the token itself, where userInfo() returns an object.
    // redeemToken() is the other end: it takes a token and gives the uid.
    return Reply::text(200, resultJson("S01", "OK", jsonString(m_accounts.issueToken(user->uid))), kJson);
}

Services::Reply Services::ipCheck(const httplib::Request& request)
{
    std::lock_guard lock(m_mutex);
    // The address is compared as text with the entries of the list. The answer is a bare true or
    // false without the resCode wrapper of the account calls.
    const bool allowed = m_ipAllowed || std::find(m_allowList.ips.begin(), m_allowList.ips.end(),
                                                  request.remote_addr) != m_allowList.ips.end();
    return Reply::text(200, allowed ? "true" : "false", kJson);
}

// The query is noted before the forced body and before the check of its parameters, so
// balanceQueries() also shows requests that were refused.
Services::Reply Services::balance(const httplib::Request& request, const std::string& chain)
{
    BalanceQuery query{chain, orderedParameters(request.target)};
    const auto parameter = [&](std::string_view name) -> std::optional<std::string> {
        // If a name is repeated, the first value counts.
        for (const auto& [key, value] : query.parameters) {
            if (key == name) {
                return value;
            }
        }
        return std::nullopt;
    };
    // The three values are copied out before the query is moved into the record below; the lambda
    // looks into `query` and would find nothing there afterwards.
    const auto wallet = parameter("vpaOwner");
    const auto chainId = parameter("chainId");
    const auto symbol = parameter("symbol");
    {
        std::lock_guard lock(m_mutex);
        m_balanceQueries.push_back(std::move(query));
    }
    if (const auto forced = m_faults.balanceBody()) {
        return Reply::text(200, *forced, kJson);
    }
    if (!wallet || !chainId || !symbol) {
        return Reply::text(400, "the balance wants the query parameters vpaOwner, chainId and symbol\n");
    }
    // A wallet holds tokens on the chain of the host it asks only; another chain id or another
    // token finds nothing, as the chain API answers an account it has never seen.
    std::string tokens;
    if (*chainId == chainIdOf(chain) && *symbol == kTokenSymbol) {
        std::lock_guard lock(m_mutex);
        const auto found = m_balances.find(lowerCase(*wallet));
        // An unknown wallet on the right chain still gets an entry, with "0", while a wrong chain
        // id or symbol leaves "vpw" empty.
        const std::string amount = found == m_balances.end() ? std::string("0") : found->second;
        tokens = jsonString(kTokenSymbol) + ":{\"balance\":" + jsonString(amount) + "}";
    }
    return Reply::text(200, "{\"result\":{\"data\":{\"vpw\":{" + tokens + "}}}}", kJson);
}

Services::Reply Services::bannerList()
{
    switch (m_faults.bannerFault()) {
    case BannerFault::notFound:
        return Reply::notFound();
    case BannerFault::resultFalse:
        return Reply::text(200, "{\"result\":false,\"message\":\"no banners from a fault switch\"}", kJson);
    case BannerFault::none:
        break;
    }
    // banners() takes the lock itself and returns a copy, so the JSON is built without holding it.
    const Banners current = banners();
    std::string data;
    if (current.main) {
        data += "\"main\":" + bannerListJson(*current.main);
    }
    if (current.list) {
        data += (data.empty() ? "" : ",") + std::string("\"list\":") + bannerListJson(*current.list);
    }
    return Reply::text(200, "{\"result\":true,\"data\":{" + data + "}}", kJson);
}

// A picture is drawn at its first request and kept under its name. Only names known to artOf() get
// that far, which bounds the cache. The separate mutex is held while drawing, so two requests do
// not draw the same picture twice and requests for other things need not wait.
Services::Reply Services::bannerImage(const std::string& name)
{
    const auto art = artOf(name);
    if (!art) {
        return Reply::notFound();
    }
    std::lock_guard lock(m_artMutex);
    auto found = m_art.find(name);
    if (found == m_art.end()) {
        found = m_art.emplace(name, drawBannerPng(*art)).first;
    }
    return Reply::text(200, found->second, "image/png");
}

Services::Reply Services::newsPage(const std::string& slug)
{
    // The picture's address is relative to the page: from /content/news/ it leads to
    // /content/banner/.
    const auto page = [&](const NewsItem& item) {
        return Reply::text(
            200,
            htmlPage(item.title, "<p><img src=\"../banner/" + std::string(item.image) +
                                     "\" alt=\"\" width=\"100%\"></p>\n<p>News of the local game "
                                     "services.</p>\n"),
            kHtml);
    };
    for (const NewsItem& item : kMainNews) {
        if (slug == item.slug) {
            return page(item);
        }
    }
    for (const NewsItem& item : kCardNews) {
        if (slug == item.slug) {
            return page(item);
        }
    }
    // The launcher's built-in banner, shown when there are no banners, links here.
    if (slug == "trailer") {
        return page(NewsItem{"trailer", "Official trailer", "main-1.png", "", 0});
    }
    return Reply::notFound();
}

Services::Reply Services::maintenanceFile()
{
    std::lock_guard lock(m_mutex);
    std::string json = "{";
    for (const auto& [environment, maintenance] : m_maintenance) {
        json += (json.size() > 1 ? "," : "") + jsonString(environment) +
                ":{\"state\":" + std::to_string(maintenance.state) +
                ",\"notice\":" + jsonString(maintenance.notice) + "}";
    }
    return Reply::text(200, json + "}", kJson);
}

Services::Reply Services::allowListFile()
{
    std::lock_guard lock(m_mutex);
    std::string uids;
    // Uids are written as strings, 42 as "42", and the free texts follow in the same array, so
    // entries that are no numbers can be served as well.
    for (const std::int64_t uid : m_allowList.uids) {
        uids += (uids.empty() ? "" : ",") + jsonString(std::to_string(uid));
    }
    for (const std::string& text : m_allowList.texts) {
        uids += (uids.empty() ? "" : ",") + jsonString(text);
    }
    return Reply::text(200, "{\"white-uid\":[" + uids + "]}", kJson);
}

// The `type` parameter picks the page. Both providers sign in the default user and differ only in
// the name shown; without that user, or with another type, the answer is 404.
Services::Reply Services::webLoginPage(const httplib::Request& request, const std::string& environment)
{
    const std::string type = request.get_param_value("type");
    if (type == "google" || type == "metamask") {
        const std::string provider = type == "google" ? "Google" : "MetaMask";
        const auto user = m_accounts.user(kDefaultUserId);
        if (!user) {
            return Reply::notFound();
        }
        // Every visit is a finished web login of its own, with a fresh session behind its link.
        const std::string link = m_accounts.loginLink(environment, user->id);
        const std::string body = "<p>Signed in as " + htmlEscaped(user->nickname) + " (" +
                                 htmlEscaped(user->id) + ") in " + htmlEscaped(environment) +
                                 ".</p>\n<p><a id=\"login-link\" href=\"" + htmlEscaped(link) +
                                 "\">Back to the launcher</a></p>\n";
        return Reply::text(200, htmlPage(provider + " login", body), kHtml);
    }
    if (type == "searchAccount") {
        return Reply::text(200, htmlPage("Find your account", "<p>Account search is not played here.</p>\n"),
                           kHtml);
    }
    if (type == "signup") {
        return Reply::text(200, htmlPage("Sign up", "<p>Sign-up is not played here.</p>\n"), kHtml);
    }
    return Reply::notFound();
}

// Finds the file in two steps: the path is built from its segments with ".." refused, and the
// result is then resolved on disk and compared with the tree's folder. An unknown tree, a missing
// file and a folder all give the same 404.
Services::Reply Services::treeFile(const httplib::Request& request, const std::string& tree,
                                   const std::string& relative)
{
    const fs::path folder = treeFolder(tree);
    if (folder.empty()) {
        return Reply::notFound();
    }
    fs::path target = folder;
    std::string_view rest = relative;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment == "..") {
            return Reply::notFound();
        }
        // Empty and "." segments add nothing, so "a//b" and "a/./b" both lead to a/b.
        if (!segment.empty() && segment != ".") {
            target /= segment;
        }
    }
    // Through links too, the file must stay inside the tree's folder.
    std::error_code error;
    const fs::path root = fs::canonical(folder, error);
    // canonical() fails for a path that does not exist, which is how a missing file becomes a 404.
    const fs::path resolved = error ? fs::path() : fs::canonical(target, error);
    if (error || !isInside(root, resolved) || !fs::is_regular_file(resolved, error)) {
        return Reply::notFound();
    }
    auto body = BodySource::fromFile(resolved);
    if (!body) {
        return Reply::notFound();
    }
    const std::time_t modified = modificationTime(resolved);
    // The date check comes first: if it ends in a 304, answerRange() adds its headers but cuts
    // nothing.
    Reply reply = conditional(request, modified, std::move(body), "application/octet-stream");
    answerRange(request, resolved, modified, reply);
    return reply;
}

// Changes the reply in place and needs conditional() to have filled it. Returning early leaves the
// whole file as the answer; the tag is then already among the headers.
void Services::answerRange(const httplib::Request& request, const fs::path& file, std::time_t modified,
                           Reply& reply)
{
    const auto tag = entityTag(file);
    if (tag) {
        reply.headers.emplace_back("ETag", *tag);
    }
    // A gzip body has no byte positions of the file to cut at.
    if (m_faults.ignoreRange(request.path) || m_faults.gzipWithoutLength(request.path)) {
        return;
    }
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    if (reply.status != 200 || !reply.body || !request.has_header("Range")) {
        return;
    }
    // A range of an older copy is worth nothing against this one: the whole file then.
    if (request.has_header("If-Range")) {
        // Kept in a variable of its own because `validator` is a view into it.
        const std::string header = request.get_header_value("If-Range");
        const std::string_view validator = trimmed(header);
        bool current = false;
        // A quoted validator is a tag and has to match exactly. A weak one starts with W and so is
        // not compared with the tag.
        if (validator.starts_with("\"")) {
            current = tag && validator == *tag;
        } else if (!m_faults.withoutLastModified(request.path)) {
            const auto date = parseHttpDate(validator);
            current = date && *date == modified;
        }
        if (!current) {
            return;
        }
    }
    const std::uint64_t size = reply.body->size();
    const RangeAsked asked = rangeAsked(request.get_header_value("Range"), size);
    switch (asked.kind) {
    case RangeAsked::Kind::whole:
        return;
    case RangeAsked::Kind::unsatisfiable: {
        // Reply::text() makes a new reply, so the headers collected so far are carried over by
        // hand. Otherwise the 416 would lose its ETag and Accept-Ranges.
        auto headers = std::move(reply.headers);
        reply = Reply::text(416, "the range asked for is not inside the file\n");
        reply.headers = std::move(headers);
        reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    case RangeAsked::Kind::part:
        reply.status = 206;
        reply.partOffset = asked.offset;
        reply.partLength = asked.length;
        // The last position is inclusive: offset 500 and length 500 of 1000 bytes read "bytes
        // 500-999/1000".
        reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(asked.offset) + "-" +
                                                        std::to_string(asked.offset + asked.length - 1) +
                                                        "/" + std::to_string(size));
        return;
    }
}

Services::Reply Services::patchList(const httplib::Request& request, const std::string& tree)
{
    const fs::path folder = treeFolder(tree);
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error)) {
        return Reply::notFound();
    }
    // The list changes whenever a file does, so it is as new as the newest file.
    const std::time_t modified = newestModificationTime(folder).value_or(modificationTime(folder));
    return conditional(request, modified, BodySource::fromText(listText(folder, tree)), kText);
}

// The signature has to cover exactly the bytes that patchList() sends, which is why both take
// their text from listText() with the same tree. The switch decides which key signs, whether the
// result is spoiled, or whether there is a signature at all.
Services::Reply Services::patchListSignature(const httplib::Request& request, const std::string& tree)
{
    const fs::path folder = treeFolder(tree);
    std::error_code error;
    const ListSignature kind = m_faults.listSignature();
    if (folder.empty() || !fs::is_directory(folder, error) || kind == ListSignature::missing) {
        return Reply::notFound();
    }
    // Made again from the folder: the list is the same text as long as no file changes, and the
    // hashes are cached, so this costs a directory walk.
    const std::time_t modified = newestModificationTime(folder).value_or(modificationTime(folder));
    // Stays the choice for a plain signature and also for the spoiled one, which is signed
    // properly first.
    const char* key = kLocalTestPrivateKeyPem;
    if (kind == ListSignature::otherStudio) {
        key = kOtherStudioTestPrivateKeyPem;
    } else if (kind == ListSignature::rotated || kind == ListSignature::rotatedByOtherStudio) {
        key = kRotatedTestPrivateKeyPem;
    }
    std::string signature = signEd25519(key, listText(folder, tree));
    if (kind == ListSignature::bad) {
        // Flips a single bit of the middle byte, so the signature keeps its length and fails only
        // when it is verified.
        signature[signature.size() / 2] = static_cast<char>(signature[signature.size() / 2] ^ 0x10);
    }
    return conditional(request, modified, BodySource::fromText(std::move(signature)),
                       "application/octet-stream");
}

// Exists only under the two rotation switches. The statement names the rotated public key, whose
// private half patchListSignature() uses then; the switches differ in who signs the statement.
Services::Reply Services::patchListKeys(const httplib::Request& request, const std::string& tree)
{
    const fs::path folder = treeFolder(tree);
    std::error_code error;
    const ListSignature kind = m_faults.listSignature();
    if (folder.empty() || !fs::is_directory(folder, error) ||
        (kind != ListSignature::rotated && kind != ListSignature::rotatedByOtherStudio)) {
        return Reply::notFound();
    }
    const char* signer =
        kind == ListSignature::rotated ? kLocalTestPrivateKeyPem : kOtherStudioTestPrivateKeyPem;
    // The statement does not depend on the tree's files, so the folder's own time serves as its
    // date.
    return conditional(request, modificationTime(folder),
                       BodySource::fromText(keyStatement(1, kRotatedTestPublicKeyPem, signer) + "\r\n"),
                       kText);
}

// Makes the list anew from the folder on each call, with the switches as they are at that moment.
// The addresses in it start with treeUrl(), so they lead back to treeFile().
std::string Services::listText(const fs::path& folder, const std::string& tree)
{
    return makePatchList(
        folder, treeUrl(tree), {},
        {.hashes = !m_faults.listsWithoutHashes(), .cache = &m_fileHashes, .release = listRelease(tree)});
}

// The envelope is stored even when the switch refuses it, with the status it was answered with, so
// a test can see what was sent and turned away.
Services::Reply Services::ingest(const httplib::Request& request, const std::string& project)
{
    Envelope envelope;
    envelope.project = project;
    envelope.auth = request.get_header_value("X-Sentry-Auth");
    envelope.contentEncoding = request.get_header_value("Content-Encoding");
    envelope.body = request.body;
    envelope.status = m_faults.ingestStatus().value_or(200);
    // Status and id are taken out first, because the envelope is moved into the list below.
    const int status = envelope.status;
    const std::string id = eventId(envelope.body);
    {
        std::lock_guard lock(m_mutex);
        m_envelopes.push_back(std::move(envelope));
    }
    // Wakes waitForEnvelopes(), which counts again. A handler in pause() wakes too, but goes back
    // to waiting.
    m_changed.notify_all();
    if (status != 200) {
        return Reply::text(status, std::to_string(status) + " from the ingest's fault switch\n");
    }
    return Reply::text(200, "{\"id\":" + jsonString(id) + "}", kJson);
}

// Lets another process announce a client version while the server runs. Without "env" all
// environments change. A version that was never added gives a 404 that lists those that can be
// announced.
Services::Reply Services::controlClient(const httplib::Request& request)
{
    const std::string version = request.get_param_value("version");
    if (version.empty()) {
        return Reply::text(400, "POST /control/client?version=VERSION[&env=ENVIRONMENT]\n");
    }
    std::optional<std::string> environment;
    // Tested by presence, not by content: an empty "env=" means the environment with the empty
    // name, not all of them.
    if (request.has_param("env")) {
        environment = request.get_param_value("env");
    }
    const auto changed = announceClientVersion(version, environment);
    if (!changed) {
        std::string served;
        for (const std::string& known : clientVersions()) {
            served += (served.empty() ? "" : ", ") + known;
        }
        return Reply::text(404, "client " + version + " is not served; served: " +
                                    (served.empty() ? std::string("none") : served) + "\n");
    }
    return Reply::text(
        200, "{\"announced\":" + jsonString(version) + ",\"environments\":" + jsonStringArray(*changed) + "}",
        kJson);
}

// Builds the 200 reply, or a 304 without body if the client's copy is as new as `modified` or
// newer. With the switch that leaves out Last-Modified, a date sent by the client is not looked at
// either.
Services::Reply Services::conditional(const httplib::Request& request, std::time_t modified,
                                      std::shared_ptr<BodySource> body, const std::string& contentType)
{
    Reply reply;
    if (m_faults.withoutLastModified(request.path)) {
        reply.contentType = contentType;
        reply.body = std::move(body);
        return reply;
    }
    reply.headers.emplace_back("Last-Modified", httpDate(modified));
    if (request.has_header("If-Modified-Since")) {
        const std::string since = request.get_header_value("If-Modified-Since");
        const auto date = parseHttpDate(trimmed(since));
        // A date that parses is compared as a time. One that does not is compared as text with the
        // launcher's own form, and only when the switch for it is on; otherwise the full body goes
        // out.
        const bool unchanged =
            date ? *date >= modified
                 : m_faults.answerLauncherDateForm() && trimmed(since) == trimmed(launcherDate(modified));
        if (unchanged) {
            reply.status = 304;
            return reply;
        }
    }
    reply.contentType = contentType;
    reply.body = std::move(body);
    return reply;
}

// Sets status and headers, then picks one of three ways to send the body: the oversize switch
// comes first, then gzip, then the plain body with its length. The body is read later, in
// providers that httplib calls after the handler has returned.
void Services::send(const std::string& path, std::uint64_t id, Reply reply, httplib::Response& response)
{
    response.status = reply.status;
    noteStatus(id, reply.status);
    for (const auto& [name, value] : reply.headers) {
        response.set_header(name, value);
    }
    if (!reply.body) {
        return;
    }
    const bool slowPath = isDownloadHostPath(path);
    const auto drop = m_faults.takeDropAfter(path);
    // The providers below capture this shared pointer, which keeps the body alive after the reply
    // is gone.
    auto body = std::move(reply.body);

    // Only real content is made oversize; error texts go out as they are.
    if (const auto oversize = m_faults.oversizeBody(path);
        oversize && (reply.status == 200 || reply.status == 206)) {
        sendOversize(id, slowPath, drop, *oversize, reply, std::move(body), response);
        return;
    }

    if (m_faults.gzipWithoutLength(path)) {
        // State that lasts from one provider call to the next. It is held through a shared pointer
        // because httplib stores the provider as a copyable function.
        struct Stream {
            GzipEncoder encoder;
            std::uint64_t read = 0;
            // Counts compressed bytes, so the limit for dropping the connection applies to what
            // goes over the wire.
            std::uint64_t sent = 0;
            std::vector<char> buffer = std::vector<char>(kChunk);
        };
        auto stream = std::make_shared<Stream>();
        response.set_header("Content-Encoding", "gzip");
        // Sent in chunks because the compressed length is not known until the end.
        response.set_chunked_content_provider(reply.contentType, [this, id, slowPath, drop, body, stream](
                                                                     std::size_t, httplib::DataSink& sink) {
            try {
                const std::size_t count = body->read(stream->read, stream->buffer.data(), kChunk);
                stream->read += count;
                // The encoder has to be told about the last piece to finish the stream. An empty
                // file is at its end at once and still gives a complete gzip body.
                const bool last = stream->read >= body->size();
                if (count == 0 && !last) {
                    return false; // the file shrank under us
                }
                std::string compressed;
                stream->encoder.encode({stream->buffer.data(), count}, last, compressed);
                // The encoder may hold data back and give nothing for a piece; there is nothing to
                // write then, and the next call goes on.
                if (!compressed.empty() && !writePaced(slowPath, drop, id, stream->sent, compressed.data(),
                                                       compressed.size(), sink)) {
                    return false;
                }
                if (last) {
                    sink.done();
                }
                return true;
            } catch (const std::exception&) {
                return false;
            }
        });
        return;
    }

    const std::uint64_t length = reply.partLength.value_or(body->size());
    // A part has at least one byte, so this is an empty body. It has nothing for a provider to
    // deliver and is set directly.
    if (length == 0) {
        response.set_content("", reply.contentType);
        return;
    }
    struct Stream {
        std::uint64_t sent = 0;
        std::vector<char> buffer = std::vector<char>(kChunk);
    };
    auto stream = std::make_shared<Stream>();
    // httplib calls the provider until `length` bytes have gone out, with the offset counted from
    // the start of the answer; adding `start` turns it into a position in the file. If the file
    // has become shorter, the read gives nothing and false ends the connection.
    response.set_content_provider(static_cast<std::size_t>(length), reply.contentType,
                                  [this, id, slowPath, drop, body, stream, start = reply.partOffset](
                                      std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      const std::size_t count = body->read(
                                          start + offset, stream->buffer.data(), std::min(length, kChunk));
                                      return count > 0 && writePaced(slowPath, drop, id, stream->sent,
                                                                     stream->buffer.data(), count, sink);
                                  });
}

// Sends more than the body holds, in one of two ways. Without a claimed length the answer is
// chunked and has no end of its own; with one, the headers promise that length and filler makes up
// the difference.
void Services::sendOversize(std::uint64_t id, bool slowPath, std::optional<std::size_t> drop,
                            const OversizeBody& oversize, const Reply& reply,
                            std::shared_ptr<BodySource> body, httplib::Response& response)
{
    struct Stream {
        std::uint64_t sent = 0;
        std::vector<char> buffer = std::vector<char>(kChunk);
    };
    auto stream = std::make_shared<Stream>();
    const std::uint64_t start = reply.partOffset;
    // The body's own bytes from `at` on, then the filler, into the stream's buffer.
    const auto fill = [body, stream](std::uint64_t at, std::size_t most) {
        // Body and filler do not mix in one call: a body of 100 bytes gives 100 in the first call
        // and a buffer full of filler in the next.
        std::size_t count = at < body->size() ? body->read(at, stream->buffer.data(), most) : 0;
        if (count == 0) {
            static constexpr std::string_view kFiller = "filler past the end of the body\n";
            for (; count < most; ++count) {
                stream->buffer[count] = kFiller[count % kFiller.size()];
            }
        }
        return count;
    };
    if (!oversize.claimedLength) {
        response.set_chunked_content_provider(
            reply.contentType,
            [this, id, slowPath, drop, stream, start, fill](std::size_t offset, httplib::DataSink& sink) {
                const std::size_t count = fill(start + offset, kChunk);
                return writePaced(slowPath, drop, id, stream->sent, stream->buffer.data(), count, sink);
            });
        return;
    }
    // At least one byte past the start, so that claimed - start can neither be zero nor wrap. With
    // a range from 200 and a claim of 5000, the answer has 4800 bytes and says "bytes
    // 200-4999/5000".
    const std::uint64_t claimed = std::max(*oversize.claimedLength, start + 1);
    if (reply.status == 206) {
        // set_header() adds a header and does not replace one, so the range written by
        // answerRange() has to go first.
        response.headers.erase("Content-Range");
        response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                 std::to_string(claimed - 1) + "/" + std::to_string(claimed));
    }
    response.set_content_provider(
        static_cast<std::size_t>(claimed - start), reply.contentType,
        [this, id, slowPath, drop, stream, start, fill](std::size_t offset, std::size_t length,
                                                        httplib::DataSink& sink) {
            const std::size_t count = fill(start + offset, std::min(length, kChunk));
            return writePaced(slowPath, drop, id, stream->sent, stream->buffer.data(), count, sink);
        });
}

// Writes one buffer in pieces, under the speed and drop switches. `sent` belongs to the stream and
// runs on over the calls. False makes httplib give up the connection, which the client sees as a
// body cut short.
bool Services::writePaced(bool slowPath, std::optional<std::size_t> drop, std::uint64_t id,
                          std::uint64_t& sent, const char* data, std::size_t size, httplib::DataSink& sink)
{
    while (size > 0) {
        std::size_t piece = size;
        if (slowPath) {
            // Read again for each piece, so a change of speed takes effect in the middle of a
            // download.
            const SlowBodies slow = m_faults.slowBodies();
            if (slow.bytesPerSecond > 0) {
                // At least one byte, since the division gives 0 for rates below 20: 10 bytes per
                // second go out one by one, each after 100 ms.
                piece =
                    std::min(piece, std::max<std::size_t>(1, slow.bytesPerSecond / kBytesPerSecondSlices));
                if (!pause(std::chrono::microseconds(piece * 1'000'000 / slow.bytesPerSecond))) {
                    return false;
                }
            }
            // Applies to each piece and adds to the pause for the speed. Without a speed limit a
            // piece is the whole buffer.
            if (slow.delayPerChunk.count() > 0 && !pause(slow.delayPerChunk)) {
                return false;
            }
        }
        if (drop) {
            if (sent >= *drop) {
                return false;
            }
            // Cuts the piece at the limit: with a limit of 10000 and a buffer of 16384 bytes,
            // exactly 10000 go out, and the next turn of the loop ends the connection.
            piece = static_cast<std::size_t>(std::min<std::uint64_t>(piece, *drop - sent));
        }
        // Counted before it goes, so that a client that has the bytes finds them in the record.
        noteBodyBytes(id, static_cast<std::int64_t>(piece));
        if (!sink.write(data, piece)) {
            // The bytes did not go out, so the count made in advance is taken back.
            noteBodyBytes(id, -static_cast<std::int64_t>(piece));
            return false;
        }
        sent += piece;
        data += piece;
        size -= piece;
    }
    // Reaching the limit ends the connection even when the chunk ended right there.
    return !drop || sent < *drop;
}

// Waits for the given time and returns true, or returns false as soon as stop() sets the flag. The
// mutex is free during the wait, so other requests go on. It must not be called with m_mutex held,
// because it locks it itself.
bool Services::pause(std::chrono::microseconds duration)
{
    std::unique_lock lock(m_mutex);
    return !m_changed.wait_for(lock, duration, [this] { return m_stopping; });
}

// An unknown tree gives an empty path, which the callers have to check before they use it. The
// path is a copy, so a tree can be removed while its folder is being read.
fs::path Services::treeFolder(const std::string& tree) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_trees.find(tree);
    return found == m_trees.end() ? fs::path() : found->second;
}

} // namespace velk::sim
