// The service's HTTP server in-process, over a few routes of its own and with short deadlines:
// every stage of a connection ends in time however slowly its client sends or reads, large bodies
// wait for their turn only so long, a route that waits holds up no other connection, and kept
// connections, HEAD and "Expect: 100-continue" work as HTTP/1.1 has them.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "body_slots.hpp"
#include "http_reply.hpp"
#include "http_server.hpp"
#include "linux/listen_socket.hpp"
#include "support/gate.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

using namespace orvix_service;
using namespace std::chrono_literals;
using orvix_lib::util::UniqueFd;
using orvix_test::connect_to;
using orvix_test::Gate;
using orvix_test::head;
using orvix_test::RawReply;
using orvix_test::read_reply;
using orvix_test::round_trip;
using orvix_test::send_all;

namespace {

constexpr size_t big_reply_bytes = 32 * 1024 * 1024;

// A server on a free loopback port with these routes:
//   GET  /quick           200 "ok"
//   GET  /big             200 and 32 MB
//   POST /echo            the body's length (64 KB at most)
//   POST /large           the body's length (8 MB at most)
//   POST /admitted        200, after an admission that waits for the gate (a blocking route)
//   POST /sent            the body's length (8 MB at most), sent by whoever X-Sender names
//   GET  /waits           200, after a handler that waits for the gate (a blocking route)
//   GET  /stored          the file at `stored`, as the service sends stored files
// Its log lines are kept as "METHOD PATH STATUS[ WHY]", "-" for what is not known.
class Served {
public:
    explicit Served(ServerLimits limits) {
        router_.set_logger([this](const Request& req, int status, std::string_view why) {
            const auto known = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
            std::lock_guard lock(log_mutex_);
            log_.push_back(known(req.method) + " " + known(req.path) + " " + (status ? std::to_string(status) : "-") +
                           (why.empty() ? "" : " " + std::string(why)));
        });
        router_.get("/quick", [](const Request&, Response& res) { res.set_content("ok", "text/plain"); });
        router_.get("/big", [](const Request&, Response& res) {
            res.set_content(std::string(big_reply_bytes, 'b'), "application/octet-stream");
        });
        const auto length = [](const Request& req, Response& res) {
            res.set_content(std::to_string(req.body.size()), "text/plain");
        };
        router_.post("/echo", length);
        router_.post("/large", length, RouteRules{.max_body = 8 * 1024 * 1024, .json_body = false, .admit = {}});
        RouteRules waiting_admission;
        waiting_admission.blocking = true;
        waiting_admission.admit = [this](const Request&) -> Outcome<std::string> {
            ++admissions_waiting;
            gate.wait();
            return std::string();
        };
        router_.post("/admitted", [](const Request&, Response&) {}, waiting_admission);
        RouteRules sent_by;
        sent_by.max_body = 8 * 1024 * 1024;
        sent_by.admit = [](const Request& req) -> Outcome<std::string> { return req.get_header_value("X-Sender"); };
        router_.post("/sent", length, sent_by);
        RouteRules blocking;
        blocking.blocking = true;
        router_.get("/waits", [this](const Request&, Response&) {
            ++handlers_waiting;
            gate.wait();
        }, blocking);
        router_.get("/stored", [this](const Request& req, Response& res) { reply_file(req, res, stored); });

        auto listener = listen_on("127.0.0.1", 0);
        if (!listener) throw std::runtime_error(listener.error());
        port = listener->port;
        auto server = HttpServer::start(std::move(*listener), router_, limits);
        if (!server) throw std::runtime_error(server.error());
        server_ = std::move(*server);
    }
    ~Served() { stop(); }

    void stop() {
        gate.open();
        server_->stop();
    }

    int port = 0;
    Gate gate;
    const orvix_test::TempDir folder;
    const std::filesystem::path stored = folder / "stored.bin";
    std::atomic<int> admissions_waiting = 0;
    std::atomic<int> handlers_waiting = 0;

    std::vector<std::string> log() {
        std::lock_guard lock(log_mutex_);
        return log_;
    }

private:
    std::mutex log_mutex_;
    std::vector<std::string> log_;
    Router router_;
    std::unique_ptr<HttpServer> server_;
};

ServerLimits short_deadlines() {
    ServerLimits limits;
    limits.head_timeout = 300ms;
    limits.idle_timeout = 300ms;
    limits.linger = 300ms;
    // Loopback moves megabytes in a millisecond: any client here below this rate is slow on purpose.
    limits.min_bytes_per_second = 16 * 1024 * 1024;
    return limits;
}

// Reads what has come; true once the peer has closed the connection (or reset it).
bool closed_by_peer(int fd) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

// Reads what is left until the peer closes; how many bytes came.
size_t drain(int fd) {
    size_t total = 0;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) total += static_cast<size_t>(n);
    return total;
}

std::string post(std::string_view path, size_t length, const std::vector<std::string>& fields = {}) {
    std::vector<std::string> all = fields;
    all.push_back("Content-Length: " + std::to_string(length));
    return head("POST " + std::string(path), all);
}

// A small receive window, set before the socket connects: the service cannot hand a whole reply to
// the system and be done.
void shrink_window(int fd) {
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

bool connect_loopback(int fd, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

TEST(ServiceHttpLayer, EveryStageOfAConnectionEndsInTimeWhateverTheClientsPace) {
    Served served(short_deadlines());
    struct Case {
        const char* name;
        std::string opening;    // sent at once
        std::string trickled;   // then one byte every 50 ms
        bool reads = true;      // false: never reads what the service sends
    };
    const Case cases[] = {
        {"a connection that sends nothing", "", "", true},
        {"a head sent a byte at a time", "", "GET /quick HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'v'), true},
        {"a kept connection that sends no next request", "GET /quick HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "", true},
        {"a body sent a byte at a time", post("/echo", 10000), std::string(10000, 'x'), true},
        {"a reply that is never read", "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const timeval wait{15, 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        if (!c.reads) shrink_window(fd.get());
        ASSERT_TRUE(connect_loopback(fd.get(), served.port));
        ASSERT_TRUE(send_all(fd.get(), c.opening));
        bool closed = false;
        size_t sent = 0;
        // The service's deadlines are well under a second; ten seconds is a service that waits.
        for (int tick = 0; tick < 200 && !closed; ++tick) {
            if (c.reads) closed = closed_by_peer(fd.get());
            if (closed) break;
            if (sent < c.trickled.size() && !send_all(fd.get(), c.trickled.substr(sent++, 1))) closed = true;
            if (!c.reads && tick == 60) {
                // Read only now: a service that gave up sent less than the whole reply.
                EXPECT_LT(drain(fd.get()), big_reply_bytes);
                closed = true;
            }
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(closed) << "the connection was kept";
        if (!c.trickled.empty()) {
            EXPECT_LT(sent, c.trickled.size()) << "the service waited for every byte";
        }
    }
    EXPECT_EQ(round_trip(served.port, head("GET /quick", {})).status, 200);
}

TEST(ServiceHttpLayer, ALargeBodyWaitsForItsTurnOnlySoLong) {
    ServerLimits limits;
    limits.large_body_bytes = 1024;
    limits.large_bodies_at_once = 2;
    limits.slot_wait = 300ms;
    limits.min_bytes_per_second = 1;  // the two holders below may take their time
    limits.slow_body_bytes_per_second = 0;  // and keep their places while others wait
    Served served(limits);
    const size_t length = 100 * 1024;
    std::vector<UniqueFd> holders;
    for (int i = 0; i < 2; ++i) {
        holders.push_back(connect_to(served.port));
        ASSERT_TRUE(send_all(holders.back().get(), post("/large", length) + "xx"));
    }
    std::this_thread::sleep_for(200ms);
    // Both turns are taken and kept: a third body is told to come back, not kept waiting.
    const auto third = round_trip(served.port, post("/large", length));
    EXPECT_EQ(third.status, 503) << third.text;

    // Once the holders are done, a large body is read again.
    for (auto& holder : holders) {
        ASSERT_TRUE(send_all(holder.get(), std::string(length - 2, 'x')));
        const auto reply = read_reply(holder.get());
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body(), std::to_string(length));
    }
    const auto after = round_trip(served.port, post("/large", length) + std::string(length, 'x'));
    EXPECT_EQ(after.status, 200) << after.text;
}

// The hand-over of a turn to a waiter and the end of that waiter's wait may cross: the turn was
// already on its way when the deadline fired. Whoever loses that race, the turn must come back.
// The body queue's seams for as long as it lives, taken away again however a test ends.
class SlotSeams {
public:
    explicit SlotSeams(BodySlots::Seams seams) { BodySlots::set_seams(std::move(seams)); }
    ~SlotSeams() { BodySlots::set_seams({}); }
    SlotSeams(const SlotSeams&) = delete;
    SlotSeams& operator=(const SlotSeams&) = delete;
};

// How many bodies have begun to wait for a turn or for room.
struct QueuedBodies {
    QueuedBodies() : seams({.queued = [this] { ++count; }, .handing_over = {}}) {}
    std::atomic<int> count = 0;
    SlotSeams seams;
};

TEST(ServiceHttpLayer, ATurnHandedToAWaiterWhoseWaitRanOutMeanwhileComesBack) {
    ServerLimits limits;
    limits.large_body_bytes = 1024;
    limits.large_bodies_at_once = 1;
    // Long enough for the holder below to finish first, however busy the machine.
    limits.slot_wait = 3s;
    limits.io_threads = 4;  // one of them is held in the hand-over below
    limits.min_bytes_per_second = 1;
    limits.slow_body_bytes_per_second = 0;  // and keep their places while others wait
    std::atomic<int> queued = 0;
    std::atomic<int> handed_over = 0;
    std::atomic<int> waiter_fd = -1;
    std::atomic<bool> waiter_gone = false;
    const SlotSeams seams({
        .queued = [&] { ++queued; },
        // The waiter is off the queue and not yet told: hold here until its wait has run out and
        // the service has done with it (its client sees the connection end).
        .handing_over =
            [&] {
                if (handed_over++ > 0) return;
                if (waiter_fd >= 0) read_reply(waiter_fd);
                waiter_gone = true;
            },
    });
    Served served(limits);
    const size_t length = 100 * 1024;

    // The holder is told to go on only once the turn is its own.
    const UniqueFd holder = connect_to(served.port);
    ASSERT_TRUE(send_all(holder.get(), post("/large", length, {"Expect: 100-continue"})));
    char go_ahead[64] = {};
    ASSERT_GT(::recv(holder.get(), go_ahead, sizeof go_ahead - 1, 0), 0);
    ASSERT_EQ(std::string(go_ahead).substr(0, 12), "HTTP/1.1 100");

    const UniqueFd waiter = connect_to(served.port);
    waiter_fd = waiter.get();
    ASSERT_TRUE(send_all(waiter.get(), post("/large", length)));
    for (int i = 0; i < 1000 && queued == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(queued, 1) << "the second body never waited";

    // The holder's body ends: its turn goes to the waiter, whose wait ends during the hand-over.
    ASSERT_TRUE(send_all(holder.get(), std::string(length, 'x')));
    EXPECT_EQ(read_reply(holder.get()).status, 200);
    ASSERT_TRUE(waiter_gone);

    const auto after = round_trip(served.port, post("/large", length) + std::string(length, 'x'));
    EXPECT_EQ(after.status, 200) << "the turn was lost: " << after.text;
}

// What the service did first with a request: answered it (or told it to go on), or let it wait.
enum class First { answered, waits, nothing };

// Polls, up to ten seconds, until the service sends this client something or `waiting` says that
// the request waits. What came is left unread.
First first_of(int fd, const std::function<bool()>& waiting) {
    for (int i = 0; i < 1000; ++i) {
        char byte = 0;
        if (::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) > 0) return First::answered;
        if (waiting()) return First::waits;
        std::this_thread::sleep_for(10ms);
    }
    return First::nothing;
}

// Polls, up to ten seconds, until the service has told this client to go on with its body (true),
// or until `waiting` says that the request waits (false).
bool told_to_go_on(int fd, const std::function<bool()>& waiting) {
    if (first_of(fd, waiting) != First::answered) return false;
    char buffer[26] = {};
    const ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, 0);
    return n > 0 && std::string(buffer) == "HTTP/1.1 100 Continue\r\n\r\n";
}

TEST(ServiceHttpLayer, OneSenderHoldsOneLargeBodyTurnAndItsOthersWaitBehindOtherSenders) {
    ServerLimits limits;
    limits.large_body_bytes = 1024;
    limits.large_bodies_at_once = 2;
    limits.slot_wait = 5s;
    // The senders below may take their time.
    limits.head_timeout = 30s;
    limits.min_bytes_per_second = 1;
    limits.slow_body_bytes_per_second = 0;  // and keep their places while others wait
    QueuedBodies queued;
    Served served(limits);
    const size_t length = 100 * 1024;
    const auto from = [&](const char* sender, std::vector<std::string> fields = {}) {
        fields.push_back(std::string("X-Sender: ") + sender);
        return post("/sent", length, fields);
    };

    // One sender starts two large bodies and sends neither to its end.
    const UniqueFd first = connect_to(served.port);
    ASSERT_TRUE(send_all(first.get(), from("a", {"Expect: 100-continue"})));
    ASSERT_TRUE(told_to_go_on(first.get(), [] { return false; }));
    const UniqueFd second = connect_to(served.port);
    ASSERT_TRUE(send_all(second.get(), from("a", {"Expect: 100-continue"})));
    const bool second_went_on = told_to_go_on(second.get(), [&] { return queued.count > 0; });

    // Another sender's large body takes the turn that is left, at once.
    const auto other = round_trip(served.port, from("b") + std::string(length, 'x'));
    EXPECT_EQ(other.status, 200) << other.text;

    // Once its first body is done, the sender's second has its turn.
    ASSERT_TRUE(send_all(first.get(), std::string(length, 'x')));
    EXPECT_EQ(read_reply(first.get()).status, 200);
    if (!second_went_on) {
        EXPECT_TRUE(told_to_go_on(second.get(), [] { return false; }));
    }
    ASSERT_TRUE(send_all(second.get(), std::string(length, 'x')));
    EXPECT_EQ(read_reply(second.get()).status, 200);
    EXPECT_FALSE(second_went_on) << "one sender held both turns";
}

TEST(ServiceHttpLayer, BodiesPastTheRoomForBodiesWaitUnreadAndOnlySoLong) {
    ServerLimits limits;
    limits.body_bytes_at_once = 200 * 1024;
    limits.slot_wait = 3s;
    // The holders below may take their time.
    limits.head_timeout = 30s;
    limits.min_bytes_per_second = 1;
    limits.slow_body_bytes_per_second = 0;  // and keep their places while others wait
    QueuedBodies queued;
    Served served(limits);
    const size_t length = 100 * 1024;  // below the size of a large body: no turn to wait for

    // Two accounts' bodies, told to go on but not yet sent, hold all the room.
    std::vector<UniqueFd> holders;
    for (const char* sender : {"a", "b"}) {
        holders.push_back(connect_to(served.port));
        ASSERT_TRUE(send_all(holders.back().get(),
                             post("/sent", length, {"Expect: 100-continue", std::string("X-Sender: ") + sender})));
        ASSERT_TRUE(told_to_go_on(holders.back().get(), [] { return false; })) << sender;
    }
    // A body small enough to have come whole with its head is held already: it does not wait for
    // room.
    const auto whole = round_trip(served.port, post("/echo", 200) + std::string(200, 's'));
    EXPECT_EQ(whole.status, 200) << whole.text;
    EXPECT_EQ(whole.body(), "200");

    // A small body then waits, sent whole but unread (most of it still with the system)...
    const UniqueFd small = connect_to(served.port);
    ASSERT_TRUE(send_all(small.get(), post("/echo", 20000) + std::string(20000, 's')));
    EXPECT_EQ(first_of(small.get(), [&] { return queued.count > 0; }), First::waits);
    // ...until a holder is done with its room.
    ASSERT_TRUE(send_all(holders[0].get(), std::string(length, 'x')));
    EXPECT_EQ(read_reply(holders[0].get()).status, 200);
    const auto small_reply = read_reply(small.get());
    EXPECT_EQ(small_reply.status, 200) << small_reply.text;
    EXPECT_EQ(small_reply.body(), "20000");

    // A body that does not fit in what is left waits only so long.
    const auto refused = round_trip(served.port, post("/large", length + 1) + std::string(length + 1, 'x'));
    EXPECT_EQ(refused.status, 503) << refused.text;
    ASSERT_TRUE(send_all(holders[1].get(), std::string(length, 'x')));
    EXPECT_EQ(read_reply(holders[1].get()).status, 200);
}

TEST(ServiceHttpLayer, AClientThatGivesUpWhileItsBodyWaitsIsLetGoAtOnce) {
    ServerLimits limits;
    limits.large_body_bytes = 100 * 1024;
    limits.large_bodies_at_once = 1;
    limits.body_bytes_at_once = 150 * 1024;
    // Longer than the clients below wait for the end of their connection.
    limits.slot_wait = 30s;
    limits.head_timeout = 30s;
    limits.min_bytes_per_second = 1;
    limits.slow_body_bytes_per_second = 0;  // and keep their places while others wait
    Served served(limits);
    // Holds the one turn and most of the room.
    const UniqueFd holder = connect_to(served.port);
    ASSERT_TRUE(send_all(holder.get(), post("/large", 120 * 1024, {"Expect: 100-continue"})));
    ASSERT_TRUE(told_to_go_on(holder.get(), [] { return false; }));
    struct Case {
        const char* name;
        std::string request;
    };
    const Case cases[] = {
        {"a large body waiting for its turn", post("/large", 120 * 1024) + std::string(1000, 'x')},
        {"a body waiting for room", post("/echo", 40 * 1024) + std::string(40 * 1024, 'x')},
        // The holder, of no account too, holds more than their quarter of the room.
        {"a body of no account waiting behind their share, with room free",
         post("/echo", 20 * 1024) + std::string(20 * 1024, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UniqueFd fd = connect_to(served.port, 10s);
        ASSERT_TRUE(send_all(fd.get(), c.request));
        ASSERT_EQ(::shutdown(fd.get(), SHUT_WR), 0);
        // The service ends the connection without an answer; a wait here is a connection it holds.
        char byte;
        errno = 0;
        const ssize_t n = ::recv(fd.get(), &byte, 1, 0);
        EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "read " << n << ", errno " << errno;
    }
    ASSERT_TRUE(send_all(holder.get(), std::string(120 * 1024, 'x')));
    EXPECT_EQ(read_reply(holder.get()).status, 200);
}

// Sends a byte every 20 ms until the service answers or ends the connection, for 20 s at most.
void trickle_until_answered(int fd) {
    for (int i = 0; i < 1000; ++i) {
        char byte;
        if (::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return;
        if (!send_all(fd, "x")) return;
        std::this_thread::sleep_for(20ms);
    }
}

// Limits under which no body is cut before a test is done: no deadline runs out, and no body gives
// way to another unless the test asks for it.
ServerLimits patient_limits() {
    ServerLimits limits;
    limits.head_timeout = 60s;
    limits.min_bytes_per_second = 1;
    limits.slot_wait = 60s;
    limits.slow_body_bytes_per_second = 0;
    return limits;
}

// Limits under which a large body of another waits for the one turn (or, `for_room`, for room).
ServerLimits one_turn(bool for_room = false) {
    ServerLimits limits = patient_limits();
    if (for_room) {
        limits.large_body_bytes = 16 * 1024 * 1024;
        limits.body_bytes_at_once = 6 * 1024 * 1024;
    } else {
        limits.large_body_bytes = 1024;
        limits.large_bodies_at_once = 1;
    }
    return limits;
}

// A body that holds its turn or room: the service has told it to go on.
UniqueFd holding(int port, size_t length) {
    UniqueFd fd = connect_to(port, 30s);
    EXPECT_TRUE(send_all(fd.get(), post("/large", length, {"Expect: 100-continue"})));
    EXPECT_TRUE(told_to_go_on(fd.get(), [] { return false; }));
    return fd;
}

TEST(ServiceHttpLayer, TheSlowestBodyGivesWayToABodyThatWaitsAndOneSentAtSpeedNever) {
    struct Case {
        const char* name;
        bool for_room;  // the waiter waits for room, else for a turn
        bool slow;      // the holder sends a byte every 20 ms, else 128 KB every 50 ms
        int holder_status;
    };
    const Case cases[] = {
        {"a body that waits for a turn", false, true, 408},
        {"a body that waits for room", true, true, 408},
        {"a body sent at speed keeps its turn", false, false, 200},
        {"a body sent at speed keeps its room", true, false, 200},
    };
    const size_t length = 4 * 1024 * 1024;
    const size_t piece = 128 * 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerLimits limits = one_turn(c.for_room);
        // A body sent at speed is read for longer than this, and is many times faster than the floor.
        limits.body_pace_window = 1s;
        limits.slow_body_bytes_per_second = 64 * 1024;
        QueuedBodies queued;
        Served served(limits);
        const UniqueFd holder = holding(served.port, length);
        const UniqueFd waiter = connect_to(served.port, 30s);
        ASSERT_TRUE(send_all(waiter.get(), post("/large", length, {"Expect: 100-continue"})));
        ASSERT_EQ(first_of(waiter.get(), [&] { return queued.count > 0; }), First::waits);

        if (c.slow) {
            trickle_until_answered(holder.get());
        } else {
            for (size_t sent = 0; sent < length; sent += piece) {
                ASSERT_TRUE(send_all(holder.get(), std::string(piece, 'x')));
                std::this_thread::sleep_for(50ms);
            }
        }
        const auto held = read_reply(holder.get());
        EXPECT_EQ(held.status, c.holder_status) << held.text.substr(0, 200);
        // The waiter then has its turn or its room.
        ASSERT_TRUE(told_to_go_on(waiter.get(), [] { return false; }));
        ASSERT_TRUE(send_all(waiter.get(), std::string(length, 'w')));
        const auto waited = read_reply(waiter.get());
        EXPECT_EQ(waited.status, 200) << waited.text.substr(0, 200);
        EXPECT_EQ(waited.body(), std::to_string(length));
    }
}

TEST(ServiceHttpLayer, ARequestEndedWithoutItsAnswerLeavesOneLineSayingWhy) {
    const size_t length = 100 * 1024;
    struct Case {
        const char* name;
        ServerLimits limits;
        std::function<void(Served&)> client;
        std::vector<std::string> lines;
    };
    const auto wait_for_turn = [&](Served& served, std::string_view rest) {
        // The waiter sends part of its body and goes on as `rest` says.
        QueuedBodies queued;
        const UniqueFd holder = holding(served.port, length);
        const UniqueFd waiter = connect_to(served.port, 30s);
        ASSERT_TRUE(send_all(waiter.get(), post("/large", length) + std::string(1000, 'w')));
        ASSERT_EQ(first_of(waiter.get(), [&] { return queued.count > 0; }), First::waits);
        if (rest == "close") {
            ::shutdown(waiter.get(), SHUT_WR);
        } else {
            EXPECT_EQ(read_reply(waiter.get()).status, 503);
        }
        ASSERT_TRUE(send_all(holder.get(), std::string(length, 'x')));
        EXPECT_EQ(read_reply(holder.get()).status, 200);
    };
    ServerLimits no_room = one_turn();
    no_room.slot_wait = 300ms;
    ServerLimits giving_way = one_turn();
    giving_way.body_pace_window = 200ms;
    giving_way.slow_body_bytes_per_second = 64 * 1024;
    const Case cases[] = {
        {"a client gone within its head", short_deadlines(),
         [](Served& served) {
             const UniqueFd fd = connect_to(served.port);
             ASSERT_TRUE(send_all(fd.get(), "GET /quick HTTP/1.1\r\nHost: 127"));
         },
         {"- - - client gone"}},
        {"a head not whole in time", short_deadlines(),
         [](Served& served) {
             const UniqueFd fd = connect_to(served.port);
             ASSERT_TRUE(send_all(fd.get(), "GET /quick HTTP/1.1\r\nHost: 127"));
             read_reply(fd.get());
         },
         {"- - - head too slow"}},
        {"a client gone within its body", short_deadlines(),
         [](Served& served) {
             const UniqueFd fd = connect_to(served.port);
             ASSERT_TRUE(send_all(fd.get(), post("/echo", 10000) + std::string(100, 'x')));
         },
         {"POST /echo - client gone"}},
        {"a body below the minimum rate", short_deadlines(),
         [](Served& served) {
             const UniqueFd fd = connect_to(served.port);
             ASSERT_TRUE(send_all(fd.get(), post("/echo", 10000)));
             trickle_until_answered(fd.get());
         },
         {"POST /echo - body too slow"}},
        {"a client gone while its body waits for a turn", one_turn(),
         [&](Served& served) { wait_for_turn(served, "close"); }, {"POST /large - client gone", "POST /large 200"}},
        {"a body that found no turn in time", no_room, [&](Served& served) { wait_for_turn(served, "answer"); },
         {"POST /large 503 no room in time", "POST /large 200"}},
        {"a slow body that gave way", giving_way,
         [&](Served& served) {
             QueuedBodies queued;
             const UniqueFd holder = holding(served.port, length);
             const UniqueFd waiter = connect_to(served.port, 30s);
             ASSERT_TRUE(send_all(waiter.get(), post("/large", length, {"Expect: 100-continue"})));
             ASSERT_EQ(first_of(waiter.get(), [&] { return queued.count > 0; }), First::waits);
             trickle_until_answered(holder.get());
             EXPECT_EQ(read_reply(holder.get()).status, 408);
             ASSERT_TRUE(told_to_go_on(waiter.get(), [] { return false; }));
             ASSERT_TRUE(send_all(waiter.get(), std::string(length, 'w')));
             EXPECT_EQ(read_reply(waiter.get()).status, 200);
         },
         {"POST /large 408 body too slow", "POST /large 200"}},
        {"a reply its client does not take in time", short_deadlines(),
         [](Served& served) {
             UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
             shrink_window(fd.get());
             ASSERT_TRUE(connect_loopback(fd.get(), served.port));
             ASSERT_TRUE(send_all(fd.get(), head("GET /big", {})));
             // Kept open, unread, until the service has given up: a close would be a client gone.
             for (int i = 0; i < 1000 && served.log().empty(); ++i) std::this_thread::sleep_for(10ms);
         },
         {"GET /big 200 reply too slow"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Served served(c.limits);
        c.client(served);
        // The service notes a client's end once it has seen it.
        for (int i = 0; i < 1000 && served.log().size() < c.lines.size(); ++i) std::this_thread::sleep_for(10ms);
        served.stop();
        auto lines = served.log();
        auto expected = c.lines;
        std::ranges::sort(lines);
        std::ranges::sort(expected);
        EXPECT_EQ(lines, expected);
    }
}

// Reads one reply with a Content-Length from a connection that stays open.
RawReply read_kept_reply(int fd) {
    RawReply reply;
    char buffer[4096];
    for (size_t end; (end = reply.text.find("\r\n\r\n")) == std::string::npos ||
                     reply.text.size() < end + 4 + std::stoul(reply.text.substr(reply.text.find("Content-Length: ") + 16));) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        reply.text.append(buffer, static_cast<size_t>(n));
    }
    reply.status = std::atoi(reply.text.c_str() + 9);
    return reply;
}

TEST(ServiceHttpLayer, AConnectionWaitingForItsNextRequestYieldsItsPlaceWhenTheTableIsFull) {
    ServerLimits limits;
    limits.max_connections = 4;
    // The connection at work sends half a head and waits for the test to finish, and the others
    // wait for it too: on a busy machine that takes longer than the usual deadlines, which would
    // free places by themselves.
    limits.head_timeout = 5min;
    limits.idle_timeout = 5min;
    Served served(limits);
    const std::string kept = "GET /quick HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const auto kept_open = [&] {
        UniqueFd fd = connect_to(served.port);
        EXPECT_TRUE(send_all(fd.get(), kept));
        EXPECT_EQ(read_kept_reply(fd.get()).status, 200);
        return fd;
    };
    const auto still_open = [](int fd) {
        char byte;
        return ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    };
    // How many of the waiting connections the service closes, within a generous time; those are
    // taken out of the list.
    const auto closed_among = [](std::vector<UniqueFd>& waiting) {
        size_t closed = 0;
        for (int round = 0; round < 600 && closed == 0; ++round) {
            std::this_thread::sleep_for(100ms);
            std::erase_if(waiting, [&](const UniqueFd& fd) {
                char byte;
                const ssize_t n = ::recv(fd.get(), &byte, 1, MSG_DONTWAIT);
                const bool gone = n == 0 || (n < 0 && errno == ECONNRESET);
                closed += gone;
                return gone;
            });
        }
        return closed;
    };
    // The table is full: three kept connections waiting, and one at work on a head.
    std::vector<UniqueFd> waiting;
    waiting.push_back(kept_open());
    waiting.push_back(kept_open());
    const UniqueFd working = connect_to(served.port);
    ASSERT_TRUE(send_all(working.get(), "GET /quick HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    waiting.push_back(kept_open());

    // Each new client is served in the place of one connection that waits, never of the one at
    // work, and then waits itself. Which one yields is the one the service saw wait longest (the
    // table's own test checks that order): the service notes a wait once it has seen its reply
    // out, which on a busy machine may come after the client has read it.
    for (int i = 0; i < 3; ++i) {
        UniqueFd fresh = kept_open();
        EXPECT_EQ(closed_among(waiting), 1u) << "new client " << i;
        EXPECT_TRUE(still_open(working.get())) << "a connection at work lost its place";
        waiting.push_back(std::move(fresh));
    }
    EXPECT_EQ(waiting.size(), 3u);
    ASSERT_TRUE(send_all(working.get(), "Connection: close\r\n\r\n"));
    EXPECT_EQ(read_reply(working.get()).status, 200);
}

// Whether the service's side of this client's connection is still open, as the system's table
// of TCP connections has it: a side that the service has closed is past ESTABLISHED, even while
// the system still tries to send what the service left it.
bool service_holds(int service_port, int client_fd) {
    sockaddr_in client{};
    socklen_t size = sizeof client;
    ::getsockname(client_fd, reinterpret_cast<sockaddr*>(&client), &size);
    const std::string local = fmt::format("0100007F:{:04X}", service_port);
    const std::string remote = fmt::format("0100007F:{:04X}", ntohs(client.sin_port));
    std::ifstream table("/proc/net/tcp");
    std::string slot, from, to, state, rest;
    while (table >> slot >> from >> to >> state && std::getline(table, rest))
        if (from == local && to == remote) return state == "01";
    return false;
}

TEST(ServiceHttpLayer, AStoredFileIsSentNoFasterThanItsClientTakesIt) {
    ServerLimits limits;
    limits.head_timeout = 300ms;
    limits.min_bytes_per_second = 64 * 1024;
    Served served(limits);
    {
        std::ofstream(served.stored, std::ios::binary) << std::string(16 * 1024 * 1024, 's');
    }
    // A client that asks for the file and never reads: what the system took of the reply on its
    // behalf must buy the service no time.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    shrink_window(fd.get());
    ASSERT_TRUE(connect_loopback(fd.get(), served.port));
    ASSERT_TRUE(send_all(fd.get(), head("GET /stored", {})));
    // At 64 KB/s, a megabyte taken by the system would keep the connection for 16 s more; what
    // it may take now keeps it for a few.
    bool held = true;
    for (int i = 0; i < 300 && held; ++i) {
        std::this_thread::sleep_for(50ms);
        held = service_holds(served.port, fd.get());
    }
    EXPECT_FALSE(held) << "the service still sends to a client that reads nothing";
}

TEST(ServiceHttpLayer, ARouteThatWaitsHoldsUpNoOtherConnection) {
    ServerLimits limits;
    limits.io_threads = 1;  // one thread serves every connection: a wait on it would stop them all
    Served served(limits);
    const UniqueFd admission = connect_to(served.port);
    ASSERT_TRUE(send_all(admission.get(), post("/admitted", 2) + "{}"));
    const UniqueFd handler = connect_to(served.port);
    ASSERT_TRUE(send_all(handler.get(), head("GET /waits", {})));
    for (int i = 0; i < 200 && (served.admissions_waiting == 0 || served.handlers_waiting == 0); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(served.admissions_waiting, 1);
    ASSERT_EQ(served.handlers_waiting, 1);

    const auto quick = round_trip(served.port, head("GET /quick", {}));
    EXPECT_EQ(quick.status, 200) << "a waiting route held up another connection";

    served.gate.open();
    EXPECT_EQ(read_reply(admission.get()).status, 200);
    EXPECT_EQ(read_reply(handler.get()).status, 200);
}

TEST(ServiceHttpLayer, KeptConnectionsCarryRequestsInTurnAndHeadRepliesHaveNoBody) {
    Served served(ServerLimits{});
    const UniqueFd fd = connect_to(served.port);
    ASSERT_TRUE(fd);
    // Three requests in one write: the replies come in order on the same connection.
    const std::string pipelined = "GET /quick HTTP/1.1\r\nHost: a\r\n\r\n"
                                  "HEAD /quick HTTP/1.1\r\nHost: a\r\n\r\n" +
                                  head("POST /echo", {"Content-Length: 5"}) + "12345";
    ASSERT_TRUE(send_all(fd.get(), pipelined));
    const std::string text = read_reply(fd.get()).text;
    const auto first = text.find("HTTP/1.1 200 OK");
    const auto second = text.find("HTTP/1.1 200 OK", first + 1);
    const auto third = text.find("HTTP/1.1 200 OK", second + 1);
    ASSERT_NE(third, std::string::npos) << text;
    EXPECT_NE(text.substr(first, second - first).find("\r\n\r\nok"), std::string::npos) << text;
    const std::string head_reply = text.substr(second, third - second);
    EXPECT_NE(head_reply.find("Content-Length: 2\r\n"), std::string::npos) << head_reply;
    EXPECT_TRUE(head_reply.ends_with("\r\n\r\n")) << head_reply;
    EXPECT_TRUE(text.ends_with("\r\n\r\n5")) << text;
    EXPECT_NE(text.find("Connection: close"), std::string::npos);
}

TEST(ServiceHttpLayer, AClientThatAsksBeforeSendingItsBodyIsToldToGoOn) {
    Served served(ServerLimits{});
    const UniqueFd fd = connect_to(served.port);
    ASSERT_TRUE(send_all(fd.get(), post("/echo", 4, {"Expect: 100-continue"})));
    char buffer[64] = {};
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer - 1, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(send_all(fd.get(), "abcd"));
    const auto reply = read_reply(fd.get());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body(), "4");
}

TEST(ServiceHttpLayer, AnHttp10RequestWithATransferCodingEndsItsConnection) {
    Served served(ServerLimits{});
    // Sent with the first; answered only on a connection that was kept, which then closes.
    const std::string next = "GET /quick HTTP/1.0\r\n\r\n";
    struct Case {
        const char* name;
        std::string first;
        int replies;
    };
    const Case cases[] = {
        {"chunked", "POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n" +
                        orvix_test::chunked("12345"), 1},
        {"a length", "POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\n12345", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UniqueFd fd = connect_to(served.port);
        ASSERT_TRUE(send_all(fd.get(), c.first + next));
        const std::string text = read_reply(fd.get()).text;
        EXPECT_TRUE(text.starts_with("HTTP/1.1 200 OK")) << text;
        EXPECT_NE(text.find("\r\n\r\n5"), std::string::npos) << text;
        int replies = 0;
        for (size_t at = text.find("HTTP/1.1 "); at != std::string::npos; at = text.find("HTTP/1.1 ", at + 1)) ++replies;
        EXPECT_EQ(replies, c.replies) << text;
        if (c.replies == 1) {
            EXPECT_NE(text.find("Connection: close\r\n"), std::string::npos) << text;
        }
    }
}
