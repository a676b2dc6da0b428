#pragma once

#include <memory>
#include <string>

#include "files/local_scope.hpp"
#include "result.hpp"

namespace orvix_lib::shell::linux_gtk {

// Local files for <video>: WebKitGTK does not play media from a custom scheme, so the page's
// local-file URLs point at this loopback HTTP server instead. Every URL carries a path token drawn
// per process, so other local programs cannot browse the user's files through it, and every path
// passes the same scope rule as the local-file scheme.
class MediaServer {
public:
    // The scope outlives the server.
    static Result<std::unique_ptr<MediaServer>> start(const files::PathScope& scope);
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // "http://127.0.0.1:<port>/<token>/": the page appends the percent-encoded path.
    const std::string& base_url() const { return base_url_; }

    struct Impl;  // the server and its thread

private:
    explicit MediaServer(std::unique_ptr<Impl> impl, std::string base_url);
    std::unique_ptr<Impl> impl_;
    std::string base_url_;
};

}  // namespace orvix_lib::shell::linux_gtk
