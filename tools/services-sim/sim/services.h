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
#include <string>
#include <thread>
#include <vector>

#include "sim/fault_switches.h"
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
//   /env/<environment>/...  authentication API of that environment (patch info)
//   /content/...            content host (it serves no files yet)
//   /files/<tree>/<path>    download hosts: the files of a registered folder
//   /lists/<tree>.txt       the patch list of that folder, made when asked for
//   /sentry/api/<project>/envelope/   error-report ingest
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
    std::string treeUrl(const std::string& tree) const;
    std::string patchListUrl(const std::string& tree) const;
    std::string sentryUrl() const;
    // A DSN whose reports reach this ingest under `project`.
    std::string sentryDsn(const std::string& publicKey, const std::string& project) const;

    // An environment without patch info answers 404.
    void setPatchInfo(const std::string& environment, PatchInfo info);
    void clearPatchInfo(const std::string& environment);

    void addTree(const std::string& name, const std::filesystem::path& folder);
    void removeTree(const std::string& name);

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
    void record(const httplib::Request& request);
    Reply route(const httplib::Request& request);
    Reply patchInfo(const std::string& environment);
    Reply treeFile(const httplib::Request& request, const std::string& tree, const std::string& relative);
    Reply patchList(const httplib::Request& request, const std::string& tree);
    Reply ingest(const httplib::Request& request, const std::string& project);
    Reply conditional(const httplib::Request& request, std::time_t modified, std::shared_ptr<BodySource> body,
                      const std::string& contentType);
    void send(const std::string& path, Reply reply, httplib::Response& response);
    bool writePaced(const std::string& path, bool slowPath, std::uint64_t& sent, const char* data,
                    std::size_t size, httplib::DataSink& sink);
    bool pause(std::chrono::microseconds duration);
    std::filesystem::path treeFolder(const std::string& tree) const;

    Options m_options;
    FaultSwitches m_faults;

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::map<std::string, PatchInfo> m_patchInfo;
    std::map<std::string, std::filesystem::path> m_trees;
    std::vector<RequestRecord> m_requests;
    std::vector<Envelope> m_envelopes;
};

} // namespace velk::sim
