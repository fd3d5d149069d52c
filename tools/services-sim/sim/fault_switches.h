#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "sim/patch_list.h"
#include "sim/records.h"

namespace velk::sim {

// The faults the services play on demand. Every switch may be flipped from any thread while
// requests are served; a running body reads the slow setting again for each chunk.
// Paths are compared exactly with the decoded request path, without the query.
class FaultSwitches {
public:
    // Any request to `path` answers `status` with a short text; nullopt switches it off. With
    // `times`, only the next that many requests do, and the path answers normally after them.
    void setStatus(const std::string& path, std::optional<int> status,
                   std::optional<unsigned> times = std::nullopt);
    std::optional<int> status(const std::string& path) const;
    // The status for a request arriving now; counts it against `times`.
    std::optional<int> takeStatus(const std::string& path);

    // Any request to `path` waits this long before it is answered (a busy service); the wait ends
    // early when the services stop. nullopt switches it off.
    void setAnswerDelay(const std::string& path, std::optional<std::chrono::milliseconds> delay);
    std::optional<std::chrono::milliseconds> answerDelay(const std::string& path) const;

    // Every request of the download hosts (/files/ and /lists/) waits this long before it is
    // answered, on top of any delay of its path: the round trip of a network that is not loopback.
    // nullopt switches it off.
    void setDownloadRoundTrip(std::optional<std::chrono::milliseconds> delay);
    std::optional<std::chrono::milliseconds> downloadRoundTrip() const;

    // Bodies of the download hosts (/files/ and /lists/) trickle.
    void setSlowBodies(SlowBodies slow);
    SlowBodies slowBodies() const;

    // The connection closes after `bytes` bytes of the body of `path` (of the part asked for, when
    // a range is answered); nullopt switches it off. With `times`, only the next that many answers
    // of `path` that carry a body break, so that a retry goes through.
    void setDropAfter(const std::string& path, std::optional<std::size_t> bytes,
                      std::optional<unsigned> times = std::nullopt);
    std::optional<std::size_t> dropAfter(const std::string& path) const;
    // The limit for a body starting now; counts it against `times`.
    std::optional<std::size_t> takeDropAfter(const std::string& path);

    // Files of `path` ignore Range and If-Range, are always sent whole with 200 and do not offer
    // "Accept-Ranges": a server or a proxy in between that knows no ranges.
    void setIgnoreRange(const std::string& path, bool on);
    bool ignoreRange(const std::string& path) const;

    // The body of `path` goes out gzip-compressed and chunked, without a length.
    void setGzipWithoutLength(const std::string& path, bool on);
    bool gzipWithoutLength(const std::string& path) const;

    // Answers of `path` with a body (200, or 206 to a range) carry more than the file (see
    // OversizeBody); nullopt switches it off.
    void setOversizeBody(const std::string& path, std::optional<OversizeBody> body);
    std::optional<OversizeBody> oversizeBody(const std::string& path) const;

    // The download hosts also answer 304 to an If-Modified-Since in the launcher's own date form
    // that equals the file's time.
    void setAnswerLauncherDateForm(bool on);
    bool answerLauncherDateForm() const;

    // Replies to `path` (a file or a patch list) leave out "Last-Modified" and, having no date to
    // compare, ignore If-Modified-Since too.
    void setWithoutLastModified(const std::string& path, bool on);
    bool withoutLastModified(const std::string& path) const;

    // Every login answers this resCode and resMsg whatever the pair, opens no session and sends no
    // access key; nullopt switches it off.
    void setLoginAnswer(std::optional<LoginAnswer> answer);
    std::optional<LoginAnswer> loginAnswer() const;

    // The game-start token endpoint answers this resCode, without a "result" and without issuing a
    // token, whatever the access key; nullopt switches it off. "S01" gives a success that carries
    // no token.
    void setWorldLinkCode(std::optional<std::string> resCode);
    std::optional<std::string> worldLinkCode() const;

    // The user information answers this resCode, without a "result", whatever the access key;
    // nullopt switches it off. "FL1", "E01" and "F01" tell the launcher that the session ended.
    void setUserInfoCode(std::optional<std::string> resCode);
    std::optional<std::string> userInfoCode() const;

    // Every balance request of the chain API answers this body, as JSON and with status 200,
    // instead of the wallet's balance; nullopt switches it off.
    void setBalanceBody(std::optional<std::string> body);
    std::optional<std::string> balanceBody() const;

    // The banner endpoint of every environment fails this way.
    void setBannerFault(BannerFault fault);
    BannerFault bannerFault() const;

    // The error-report ingest answers this status instead of 200, and still keeps the envelope.
    void setIngestStatus(std::optional<int> status);
    std::optional<int> ingestStatus() const;

    // Patch lists leave out the "sha256:" field of their entries.
    void setListsWithoutHashes(bool on);
    bool listsWithoutHashes() const;

    // The signature of every patch list, /lists/<tree>.txt.sig.
    void setListSignature(ListSignature signature);
    ListSignature listSignature() const;

    // The list of download tree `tree` carries this release line instead of the services' own (see
    // Services::listRelease); nullopt goes back to that.
    void setListRelease(const std::string& tree, std::optional<ListRelease> release);
    std::optional<ListRelease> listRelease(const std::string& tree) const;

    // Patch lists carry no release line, as those written before lists had one.
    void setListsWithoutRelease(bool on);
    bool listsWithoutRelease() const;

    void clear();

private:
    // A switch that may act on a limited number of requests only.
    template <typename Value> struct Counted {
        Value value;
        std::optional<unsigned> remaining; // nullopt: every request
    };

    mutable std::mutex m_mutex;
    std::map<std::string, Counted<int>> m_statuses;
    std::map<std::string, std::chrono::milliseconds> m_delays;
    std::optional<std::chrono::milliseconds> m_roundTrip;
    SlowBodies m_slow;
    std::map<std::string, Counted<std::size_t>> m_drops;
    std::set<std::string> m_ignoreRange;
    std::set<std::string> m_gzipPaths;
    std::map<std::string, OversizeBody> m_oversize;
    bool m_answerLauncherDateForm = false;
    std::set<std::string> m_withoutLastModified;
    std::optional<LoginAnswer> m_loginAnswer;
    std::optional<std::string> m_worldLinkCode;
    std::optional<std::string> m_userInfoCode;
    std::optional<std::string> m_balanceBody;
    BannerFault m_bannerFault = BannerFault::none;
    std::optional<int> m_ingestStatus;
    bool m_listsWithoutHashes = false;
    ListSignature m_listSignature = ListSignature::good;
    std::map<std::string, ListRelease> m_listReleases;
    bool m_listsWithoutRelease = false;
};

} // namespace velk::sim
