#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "linux/listen_socket.hpp"
#include "request_head.hpp"
#include "result.hpp"
#include "router.hpp"

namespace orvix_service {

using orvix_lib::Result;

// What one service takes on at once, and how long each stage of a connection may take. A
// connection costs a socket and a few kilobytes while it waits, never a thread; every stage has a
// deadline, so a client that sends or reads slowly is let go however it does it.
struct ServerLimits {
    HeadLimits head;
    unsigned max_connections = 10000;
    unsigned max_connections_per_address = 0;  // 0: no limit of its own
    // Threads that serve the connections and run the quick handlers; 0: one per processor that the
    // service may run on, at least 2.
    int io_threads = 0;
    // Threads for the handlers of blocking routes.
    int handler_threads = 16;
    // A request head must arrive whole within this time from its first byte (from the connection
    // for its first request).
    std::chrono::milliseconds head_timeout{10000};
    // A connection kept open after a reply is closed when no next request begins within this time.
    std::chrono::milliseconds idle_timeout{60000};
    // A body, and a reply, must move at this rate on average, after the head timeout's worth of time.
    std::uint64_t min_bytes_per_second = 32 * 1024;
    // A stored file's reply is handed to the system no further than this ahead of what the client
    // has taken (the system keeps up to twice it): what counts towards the rate above is then the
    // client's progress, and a slow reader ties up little of the system's memory for sockets.
    int file_send_buffer_bytes = 128 * 1024;
    // Bodies above this size are read only a few at a time, the others wait their turn (at most
    // `slot_wait`, then 503): a frame takes several times its size while it is decoded and stored.
    // One sender (as the route's admission names it) holds one turn at a time: its further large
    // bodies wait behind other senders'.
    size_t large_body_bytes = 1024 * 1024;
    int large_bodies_at_once = 2;
    // Every body held at once, small ones too, takes room in this many bytes from before it is read
    // until its handler is done; past it a body waits for room, unread, as a large one waits for
    // its turn (and, large, after its turn). One sender holds at most a quarter of it, or one body
    // when that is larger: its further bodies wait behind other senders'. Bodies of nobody in
    // particular (every route but the frame upload) hold a quarter of it together, as one sender,
    // and wait behind every account's: however many clients without an account send, an
    // account's body always finds room. A body small enough to have come whole with its head is
    // held already and takes none.
    std::uint64_t body_bytes_at_once = 64 * 1024 * 1024;
    // While a body waits for its turn or for room, the slowest body being read below this rate over
    // the last `body_pace_window` (and read that long) gives way to it: answered 408 and closed. Far
    // below what any client on loopback sends; 0: never.
    std::uint64_t slow_body_bytes_per_second = 256 * 1024;
    std::chrono::milliseconds body_pace_window{2000};
    // The longest a body waits for its turn and its room together.
    std::chrono::milliseconds slot_wait{30000};
    // A refused request's body up to this size is read and dropped, so that its client, still
    // sending, gets the answer; beyond it the connection is closed.
    std::uint64_t drain_bytes = 32 * 1024 * 1024;
    // After a last reply the connection takes in what its client still sends, for this long at
    // most, before it closes: closing with unread bytes would reset it and lose the reply.
    std::chrono::milliseconds linger{2000};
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
