#pragma once

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvix_test {

// What a loopback peer received.
struct Received {
    std::string method;
    std::string path;  // with the query string, as sent
    httplib::Headers headers;
    std::string body;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has_header(const std::string& name) const { return headers.count(name) != 0; }
};

// An HTTP server on 127.0.0.1 and a free port, running on its own thread for one test. Routes are
// added on server() before or after start; every request is recorded once it has been answered.
class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return server_; }
    std::string url(const std::string& path = "") const;
    int port() const { return port_; }

    // One scripted answer for every method on `path`.
    void answer(const std::string& path, int status, std::string body,
                std::string content_type = "application/json", httplib::Headers headers = {});

    std::vector<Received> received() const;
    Received last() const;
    size_t count() const;
    // TCP connections accepted so far.
    size_t connections() const { return connections_.load(); }

    // Stops accepting and closes connections (blocked handlers are released by their own tests).
    void stop();

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<Received> received_;
    std::atomic<size_t> connections_{0};
};

}  // namespace orvix_test
