#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/accounts.h"
#include "sim/fault_switches.h"
#include "sim/file_hashes.h"
#include "sim/patch_list.h"
#include "sim/records.h"

namespace httplib {
class Server;
struct Request;
struct Response;
class DataSink;
} // namespace httplib

namespace velk::sim {

class BodySource;

// The outside services of the launcher on one loopback port, served from background threads so
// that a test's event loop never waits on them. The first path segments name the service:
//   /env/<environment>/...  authentication API of that environment: login, logout, user info,
//                           game-start token, patch info, banner lists, IP check
//   /content/launcher/...   content host: maintenance state file and allow-list file
//   /content/banner/...     content host: banner pictures, drawn here (see banner_art.h)
//   /content/news/<slug>.html   the pages the banners link to
//   /chain/<live|test>/web/v3/retrieve/x/staticBalanceOf   chain API: token balance of a wallet
//   /web/<environment>/launcher?type=...   web-login pages
//   /files/<tree>/<path>    download hosts: the files of a registered folder
//   /lists/<tree>.txt       the patch list of that folder, made when asked for, with a hash per file
//   /lists/<tree>.txt.sig   its Ed25519 signature under the local TEST key (keys/)
//   /lists/<tree>.txt.keys  the key statements beside it, while lists are signed with the next key
//   /sentry/api/<project>/envelope/   error-report ingest
//   /control/client?version=…[&env=…]  (POST) announces another client version that is served
// All methods may be called from any thread.
class Services {
public:
    explicit Services(Options options = {});
    ~Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    // Binds 127.0.0.1 and returns once connections are accepted; throws std::runtime_error when the
    // port is taken.
    void start();
    // Ends running transfers, slow ones included, and frees the port.
    void stop();

    int port() const;
    std::string baseUrl() const; // http://127.0.0.1:<port>

    std::string authUrl(const std::string& environment) const;
    std::string patchInfoUrl(const std::string& environment) const;
    std::string contentUrl() const;
    std::string maintenanceFileUrl() const;
    std::string allowListFileUrl() const;
    // A banner picture of the content host, for example "main-1.png", "banner_inspect.png" or
    // "/bannerSideRight.png" (the side banner's address has two slashes).
    std::string bannerImageUrl(const std::string& name) const;
    // Three carousel banners and six cards, pictures and pages on this content host.
    Banners defaultBanners() const;
    // What the banner endpoint of every environment answers; the defaults at the start.
    void setBanners(Banners banners);
    Banners banners() const;

    // Base address of the chain API: `chain` is "live" (chain id 0x2105) or "test" (0x14a34).
    std::string chainUrl(const std::string& chain) const;
    // Base address of the web-login pages; the launcher appends "/launcher?type=…".
    std::string webLoginUrl(const std::string& environment) const;
    std::string treeUrl(const std::string& tree) const;
    std::string patchListUrl(const std::string& tree) const;
    // The release line the list of `tree` carries: by default the same for every list, the
    // services' start in seconds as the sequence and 30 days after it as the expiry, so that a
    // later run's lists never go below an earlier one's; a fault switch may set another. Absent
    // while lists go without one.
    std::optional<ListRelease> listRelease(const std::string& tree) const;
    std::string sentryUrl() const;
    // A DSN whose reports reach this ingest under `project`.
    std::string sentryDsn(const std::string& publicKey, const std::string& project) const;

    // An environment without patch info answers 404.
    void setPatchInfo(const std::string& environment, PatchInfo info);
    void clearPatchInfo(const std::string& environment);

    void addTree(const std::string& name, const std::filesystem::path& folder);
    void removeTree(const std::string& name);

    // Serves `folder` as the download tree of launcher `version` ("x.y.z") and points the patch
    // info's launcher entry of `environment`, or of every environment (the four the launcher knows
    // and any other with patch info), at its patch list with the version "x.y.z+build". Client
    // entries stay. Returns the tree's name.
    std::string addLauncherVersion(const std::string& version, int build, const std::filesystem::path& folder,
                                   const std::optional<std::string>& environment = std::nullopt);

    // Serves `folder` as the download tree of client `version` and points the patch info's client
    // entry of `environment`, or of every environment (as above), at its patch list, with the
    // version unchanged. Launcher entries stay. Returns the tree's name. The version names a path
    // segment, so it must be digits and dots: std::invalid_argument otherwise.
    std::string addClientVersion(const std::string& version, const std::filesystem::path& folder,
                                 const std::optional<std::string>& environment = std::nullopt);
    // Points the client entry of `environment`, or of every environment, at a version served by
    // addClientVersion() before, so that a running launcher finds an update. Answers the
    // environments whose entry now names it; absent when that version is not served.
    std::optional<std::vector<std::string>>
    announceClientVersion(const std::string& version,
                          const std::optional<std::string>& environment = std::nullopt);
    // The versions addClientVersion() serves, in ascending text order.
    std::vector<std::string> clientVersions() const;

    // Accounts and sessions (see Accounts).
    void addUser(User user);
    std::vector<User> users() const;
    // A login link of a fresh session of the account; throws std::invalid_argument for an unknown
    // login ID.
    std::string issueLoginLink(const std::string& environment, const std::string& userId);
    std::vector<Session> sessions() const;
    std::vector<LogoutRecord> logouts() const;
    // The account's uid the first time a game-start token is redeemed, as the game would do.
    std::optional<std::int64_t> redeemToken(const std::string& token);

    // What the IP check answers to everyone; by default false.
    void setIpAllowed(bool allowed);
    void setAllowList(AllowList allowList);
    // An environment without a member in the maintenance state file has no maintenance entry at
    // all; at the start the four the launcher knows have one, without maintenance.
    void setMaintenance(const std::string& environment, Maintenance maintenance);
    void clearMaintenance(const std::string& environment);

    // The token balance of a wallet, in the token's smallest unit as decimal text; it goes out as
    // it is, so a test may set text that is no number. Wallets are compared without regard to the
    // case of their hex digits; one without a balance holds "0". A wallet holds the same on the live
    // and the test chain, but only when asked with its host's chain id. At the start player01's
    // wallet holds 1234567.5 tokens.
    void setBalance(const std::string& wallet, std::string balance);
    void clearBalance(const std::string& wallet);
    std::vector<BalanceQuery> balanceQueries() const;

    FaultSwitches& faults() { return m_faults; }

    std::vector<RequestRecord> requests() const;
    std::vector<RequestRecord> requestsTo(const std::string& path) const;
    void clearRequests();

    std::vector<Envelope> envelopes() const;
    // True once at least `count` envelopes arrived since the last clearEnvelopes().
    bool waitForEnvelopes(std::size_t count, std::chrono::milliseconds timeout) const;
    void clearEnvelopes();

private:
    struct Reply;

    void handle(const httplib::Request& request, httplib::Response& response);
    std::uint64_t record(const httplib::Request& request, int status = 0);
    void noteStatus(std::uint64_t id, int status);
    void noteBodyBytes(std::uint64_t id, std::int64_t change);
    Reply route(const httplib::Request& request);
    Reply patchInfo(const std::string& environment);
    Reply login(const httplib::Request& request, const std::string& environment);
    Reply logout(const httplib::Request& request, const std::string& environment);
    Reply userInfo(const httplib::Request& request, const std::string& environment);
    Reply worldLink(const httplib::Request& request, const std::string& environment);
    Reply ipCheck(const httplib::Request& request);
    Reply balance(const httplib::Request& request, const std::string& chain);
    Reply bannerList();
    Reply bannerImage(const std::string& name);
    Reply newsPage(const std::string& slug);
    Reply maintenanceFile();
    Reply allowListFile();
    Reply webLoginPage(const httplib::Request& request, const std::string& environment);
    Reply treeFile(const httplib::Request& request, const std::string& tree, const std::string& relative);
    Reply patchList(const httplib::Request& request, const std::string& tree);
    Reply patchListSignature(const httplib::Request& request, const std::string& tree);
    Reply patchListKeys(const httplib::Request& request, const std::string& tree);
    std::string listText(const std::filesystem::path& folder, const std::string& tree);
    Reply ingest(const httplib::Request& request, const std::string& project);
    Reply controlClient(const httplib::Request& request);
    Reply conditional(const httplib::Request& request, std::time_t modified, std::shared_ptr<BodySource> body,
                      const std::string& contentType);
    void answerRange(const httplib::Request& request, const std::filesystem::path& file, std::time_t modified,
                     Reply& reply);
    void send(const std::string& path, std::uint64_t id, Reply reply, httplib::Response& response);
    void sendOversize(std::uint64_t id, bool slowPath, std::optional<std::size_t> drop,
                      const OversizeBody& oversize, const Reply& reply, std::shared_ptr<BodySource> body,
                      httplib::Response& response);
    bool writePaced(bool slowPath, std::optional<std::size_t> drop, std::uint64_t id, std::uint64_t& sent,
                    const char* data, std::size_t size, httplib::DataSink& sink);
    bool pause(std::chrono::microseconds duration);
    std::filesystem::path treeFolder(const std::string& tree) const;

    Options m_options;
    FaultSwitches m_faults;
    Accounts m_accounts;
    FileHashes m_fileHashes;
    ListRelease m_release;

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::map<std::string, PatchInfo> m_patchInfo;
    std::map<std::string, std::filesystem::path> m_trees;
    std::map<std::string, std::string> m_clientTrees; // tree by client version
    bool m_ipAllowed = false;
    AllowList m_allowList;
    std::map<std::string, Maintenance> m_maintenance;
    std::map<std::string, std::string> m_balances; // by wallet in lower case
    std::vector<BalanceQuery> m_balanceQueries;
    std::optional<Banners> m_banners; // absent: the defaults, whose addresses name the port
    std::mutex m_artMutex;            // drawing a picture takes a while; requests of other kinds go on
    std::map<std::string, std::string> m_art; // PNG by picture name, drawn when first asked for
    std::vector<RequestRecord> m_requests;
    std::vector<std::uint64_t> m_requestIds; // beside m_requests, to find a record again
    std::uint64_t m_nextRequestId = 1;
    std::vector<Envelope> m_envelopes;
};

} // namespace velk::sim
