#pragma once

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "body_pace.hpp"
#include "body_slots.hpp"
#include "head_scanner.hpp"
#include "linux/hang_ups.hpp"
#include "http_server.hpp"
#include "read_buffer.hpp"
#include "request_parser.hpp"
#include "response_head.hpp"
#include "task_pool.hpp"

namespace orvix_service {

class Connection;

// The connections open now, counted in total and per client address, and reachable at stop. A
// kept connection that waits for its next request holds its place only while nobody else needs
// it: when every place is taken, the one that has waited longest yields its place to a new one.
class ConnectionTable {
    struct Record {
        std::weak_ptr<Connection> connection;
        std::uint64_t idle_since = 0;  // its number in the order of waiting; 0: at work
        bool yielded = false;          // its place went to another; it closes
    };

public:
    using Entry = std::list<Record>::iterator;

    explicit ConnectionTable(const ServerLimits& limits)
        : max_total_(limits.max_connections), max_per_address_(limits.max_connections_per_address) {}

    // Whether a new connection from this key may be served; an idle one may yield its place to it.
    bool has_room(const std::string& key);
    Entry add(std::weak_ptr<Connection> connection, const std::string& key);
    void remove(Entry entry, const std::string& key);
    // The connection waits for its next request, from now on.
    void idle(Entry entry);
    // Its next request has begun; false when it has yielded its place meanwhile.
    bool at_work(Entry entry);
    std::vector<std::shared_ptr<Connection>> all();

private:
    void stop_idling(Entry entry);

    const unsigned max_total_;
    const unsigned max_per_address_;
    std::mutex mutex_;
    std::list<Record> open_;
    size_t counted_ = 0;  // the open connections but those that yielded
    std::map<std::uint64_t, Entry> idle_;  // longest waiting first
    std::uint64_t idle_count_ = 0;
    std::unordered_map<std::string, unsigned> per_address_;
};

// What every connection of one server uses.
struct ConnectionShared {
    ConnectionShared(const Router& router, const ServerLimits& limits)
        : router(router),
          limits(limits),
          pool(limits.handler_threads),
          slots(static_cast<std::uint64_t>(std::max(limits.large_bodies_at_once, 1)), 1),
          room(std::max<std::uint64_t>(limits.body_bytes_at_once, 1), limits.body_bytes_at_once / 4,
               limits.body_bytes_at_once / 4),
          table(limits) {}

    const Router& router;
    const ServerLimits limits;
    TaskPool pool;  // the handlers (and admissions) of blocking routes
    BodySlots slots;  // the turns of large bodies, one per sender at a time
    BodySlots room;   // the bytes of every body held at once
    HangUps hang_ups;  // of the clients whose bodies wait
    ConnectionTable table;
    std::atomic<bool> stopping = false;
    // Called as a body begins to wait for a turn or room: the slowest bodies are to give way to it.
    std::function<void()> bodies_wait;
};

// One client's connection, from its accept to its close, with all its requests one after another.
// Everything it does runs on its own strand; a blocking route's handler runs on the pool and hands
// its reply back to the strand. At each stage one deadline holds (see ServerLimits).
class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Socket = boost::asio::ip::tcp::socket;

    Connection(ConnectionShared& shared, Socket socket, std::string address, std::string key);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Counts the connection in; then, on its strand, it reads its first request. Call it once,
    // from the thread that accepts connections.
    void start();
    // The service stops: a reply in the making is still sent, then the connection closes. Hops
    // onto the connection's strand.
    void stop();
    // Its place has gone to a new connection while it waited for its next request: it closes. Hops
    // onto the connection's strand.
    void yield();

private:
    // body_wait: for a large body's turn, then for room for the body.
    enum class Phase { head, idle, admission, body_wait, body, handling, writing, lingering, closed };
    using Clock = std::chrono::steady_clock;

    // One request from its head to its reply.
    struct Exchange {
        Request request;
        Response response;
        const Route* route = nullptr;
        BodyFraming framing;
        std::optional<Failure> refusal;  // the reply, once the body has been dropped
        bool http11 = true;
        bool keep_alive = true;
        bool head_only = false;
        // The reply's status and why it is not the route's answer, logged once the reply is out
        // (or, cut short, with why it was).
        int status = 0;
        std::string_view why;
        bool logged = false;
    };

    void enter(Phase phase);
    void read_more();
    void on_read(const boost::system::error_code& ec, std::size_t bytes);

    void read_head();
    void parse_head(size_t begin, size_t end);
    void admitted(Outcome<std::string> sender);
    BodySlots::Granted on_strand(void (Connection::*granted)(BodySlots::Hold));
    void turn_granted(BodySlots::Hold turn);
    void take_room();
    void room_granted(BodySlots::Hold room);
    void wait_for_body();
    void receive_body();
    void give_way(std::uint64_t body);
    void watch_hang_up();
    void forget_hang_up();
    void stop_waiting();
    void give_up_waiting(std::string_view why);
    void release_body();
    void refuse(Failure failure);
    void refuse_head(Failure failure);
    void begin_body();
    void read_body();
    void body_done();
    void dispatch();
    void handled();

    void answer_refusal(std::string_view why = {});
    void respond(Response& res, std::string_view why = {});
    void send_file();
    void reply_sent();
    void linger();
    bool request_under_way() const;
    // The request's line in the log, once; `why` unless the reply had a reason of its own.
    void log(std::string_view why = {});
    // Closes the connection; a request under way whose line is not yet written leaves one saying why.
    void close(std::string_view why = {});

    Clock::time_point due() const;
    void watch();
    void on_timer(const boost::system::error_code& ec, std::uint64_t generation);
    void expire();

    ConnectionShared& shared_;
    const ServerLimits& limits_;
    Socket socket_;
    boost::asio::steady_timer timer_;
    const std::string address_;
    const std::string key_;
    std::optional<ConnectionTable::Entry> entry_;

    Phase phase_ = Phase::head;
    Clock::time_point phase_start_;
    std::uint64_t progress_ = 0;  // bytes of the body read, or of the reply sent, in this phase
    Clock::time_point armed_ = Clock::time_point::max();
    std::uint64_t timer_generation_ = 0;
    std::optional<Clock::time_point> stop_by_;
    // A read is pending. There is at most one: a second would read into the same buffer, and the
    // one pending serves whatever phase the connection is in when it completes.
    bool reading_ = false;

    ReadBuffer buffer_;
    HeadScanner scanner_;
    Exchange exchange_;
    std::optional<RequestParser> parser_;
    std::string sender_;  // as the route's admission named it
    BodyPace pace_;  // of the body being read; the holds below point at it, and go before it
    std::uint64_t bodies_ = 0;  // read with a turn or room, this one included
    BodySlots::Hold turn_;
    BodySlots::Hold room_;
    std::uint64_t hang_up_ticket_ = 0;  // while a waiting body's client is watched
    bool close_after_ = false;  // the reply in the making is the connection's last

    std::string reply_head_;
    std::uint64_t file_offset_ = 0;
    std::uint64_t file_left_ = 0;
};

}  // namespace orvix_service
