#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "linux/listen_socket.hpp"
#include "request_head.hpp"
#include "result.hpp"
#include "router.hpp"

namespace orvix_service {

using orvix_lib::Result;

// What one service takes on at once. Connections wait on an event loop (a slow client holds a
// socket and its head's memory, never a thread); handlers run on a fixed pool of threads.
struct ServerLimits {
    HeadLimits head;
    unsigned max_connections = 1000;
    unsigned max_connections_per_address = 0;  // 0: no limit of its own
    unsigned idle_timeout_seconds = 60;        // a connection that sends nothing for this long is closed
    size_t connection_memory = 128 * 1024;     // per connection, for the head and the read buffer
    int handler_threads = 16;
    // Bodies above this size are read only a few at a time, the others wait their turn: a frame
    // takes several times its size while it is decoded and stored.
    size_t large_body_bytes = 1024 * 1024;
    int large_bodies_at_once = 2;
    // A refused request's body up to this size is read and dropped, so that its client, still
    // sending, gets the answer; beyond it the connection is closed.
    std::uint64_t drain_bytes = 32 * 1024 * 1024;
};

// Serves a router's routes over HTTP/1.1 on a listening socket.
class HttpServer {
public:
    static Result<std::unique_ptr<HttpServer>> start(ListenSocket listener, const Router& router,
                                                     const ServerLimits& limits);
    // stop()
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Takes no further connection, lets the handlers in flight finish and closes every connection.
    void stop();

    class Core;

private:
    explicit HttpServer(std::unique_ptr<Core> core);
    std::unique_ptr<Core> core_;
};

}  // namespace orvix_service
