#include "http_connection.hpp"

#include <sys/sendfile.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <algorithm>
#include <array>
#include <cerrno>

#include "http_reply.hpp"

namespace orvix_service {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// What a connection reads at once: a head rarely needs more than the first, a body takes larger
// pieces.
constexpr size_t head_read_bytes = 4 * 1024;
constexpr size_t body_read_bytes = 64 * 1024;
// A waiting connection keeps at most this much of its buffer between requests.
constexpr size_t idle_buffer_bytes = 16 * 1024;
// A file is sent in pieces of this size, and one connection sends at most this much before it
// lets others have a turn.
constexpr size_t file_piece_bytes = 256 * 1024;
constexpr size_t file_turn_bytes = 1024 * 1024;

size_t buffer_ceiling(const HeadLimits& head) {
    // The request line, the fields, and room for a chunk's head after a body's piece.
    return std::max<size_t>(head.max_target_bytes + 64 + head.max_header_bytes + 2, body_read_bytes) + 4 * 1024;
}

bool expects_continue(const Request& req) {
    return same_header_name(trim_whitespace(req.get_header_value("Expect")), "100-continue");
}

// Why a request ended short of its route's answer, as its log line says.
namespace why {
constexpr std::string_view client_gone = "client gone";
constexpr std::string_view head_too_slow = "head too slow";
constexpr std::string_view head_too_long = "head too long";
constexpr std::string_view body_too_slow = "body too slow";
constexpr std::string_view body_too_long = "body too long";
constexpr std::string_view no_room = "no room in time";
constexpr std::string_view reply_too_slow = "reply too slow";
constexpr std::string_view file_cut_short = "file cut short";
constexpr std::string_view place_taken = "place taken";
constexpr std::string_view stopping = "service stopping";
}  // namespace why

}  // namespace

// ConnectionTable

bool ConnectionTable::has_room(const std::string& key) {
    std::shared_ptr<Connection> yielding;
    {
        std::lock_guard lock(mutex_);
        if (max_per_address_ > 0) {
            const auto it = per_address_.find(key);
            if (it != per_address_.end() && it->second >= max_per_address_) return false;
        }
        if (counted_ < max_total_) return true;
        if (idle_.empty()) return false;
        const Entry longest = idle_.begin()->second;
        stop_idling(longest);
        longest->yielded = true;
        --counted_;
        yielding = longest->connection.lock();
    }
    // One that is going already is gone soon.
    if (yielding) yielding->yield();
    return true;
}

ConnectionTable::Entry ConnectionTable::add(std::weak_ptr<Connection> connection, const std::string& key) {
    std::lock_guard lock(mutex_);
    if (max_per_address_ > 0) ++per_address_[key];
    ++counted_;
    return open_.insert(open_.end(), Record{std::move(connection)});
}

void ConnectionTable::remove(Entry entry, const std::string& key) {
    std::lock_guard lock(mutex_);
    stop_idling(entry);
    if (!entry->yielded) --counted_;
    open_.erase(entry);
    if (max_per_address_ == 0) return;
    if (const auto it = per_address_.find(key); it != per_address_.end() && --it->second == 0) per_address_.erase(it);
}

void ConnectionTable::idle(Entry entry) {
    std::lock_guard lock(mutex_);
    if (entry->yielded || entry->idle_since != 0) return;
    entry->idle_since = ++idle_count_;
    idle_.emplace(entry->idle_since, entry);
}

bool ConnectionTable::at_work(Entry entry) {
    std::lock_guard lock(mutex_);
    stop_idling(entry);
    return !entry->yielded;
}

void ConnectionTable::stop_idling(Entry entry) {
    if (entry->idle_since == 0) return;
    idle_.erase(entry->idle_since);
    entry->idle_since = 0;
}

std::vector<std::shared_ptr<Connection>> ConnectionTable::all() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Connection>> connections;
    for (const auto& record : open_)
        if (auto connection = record.connection.lock()) connections.push_back(std::move(connection));
    return connections;
}

// Connection

Connection::Connection(ConnectionShared& shared, Socket socket, std::string address, std::string key)
    : shared_(shared),
      limits_(shared.limits),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      address_(std::move(address)),
      key_(std::move(key)),
      buffer_(buffer_ceiling(shared.limits.head)),
      scanner_(shared.limits.head),
      pace_(shared.limits.body_pace_window) {
    exchange_.request.remote_addr = address_;
}

Connection::~Connection() {
    stop_waiting();
    if (entry_) shared_.table.remove(*entry_, key_);
}

void Connection::start() {
    // Counted at once, before the next connection is accepted and asks for room.
    entry_ = shared_.table.add(weak_from_this(), key_);
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
        // A stop that began as this connection was accepted has not seen it.
        if (self->shared_.stopping) return self->close();
        error_code ec;
        self->socket_.set_option(asio::ip::tcp::no_delay(true), ec);
        self->enter(Phase::head);
        self->read_more();
    });
}

void Connection::stop() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        switch (self->phase_) {
            case Phase::admission:
            case Phase::handling:
            case Phase::writing:
                self->close_after_ = true;
                self->stop_by_ = Clock::now() + std::chrono::seconds(2);
                self->watch();
                break;
            case Phase::body_wait:
                self->give_up_waiting(why::stopping);
                break;
            default:
                self->close(why::stopping);
        }
    });
}

void Connection::yield() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->close(why::place_taken); });
}

void Connection::enter(Phase phase) {
    if (phase != Phase::body_wait) forget_hang_up();
    phase_ = phase;
    phase_start_ = Clock::now();
    progress_ = 0;
    watch();
}

// Reading

void Connection::read_more() {
    if (reading_) return;
    const size_t wanted = phase_ == Phase::body ? body_read_bytes : head_read_bytes;
    const auto [space, size] = buffer_.prepare(wanted);
    if (size == 0) {
        // Only a chunk's head can fill the buffer without an end: far longer than any client sends.
        if (phase_ == Phase::body) return refuse_head(Failure{400, "Request has a chunk head that is too long"});
        return close(why::head_too_long);
    }
    reading_ = true;
    socket_.async_read_some(asio::buffer(space, size), [self = shared_from_this()](const error_code& ec, size_t bytes) {
        self->on_read(ec, bytes);
    });
}

void Connection::on_read(const error_code& ec, std::size_t bytes) {
    reading_ = false;
    if (phase_ == Phase::closed) return;
    // A client that has gone, or ended its side mid-request, is let go at once.
    if (ec) return close(why::client_gone);
    if (phase_ == Phase::lingering) {
        // Dropped unseen: the read may have begun before the buffer was cleared for lingering.
        progress_ += bytes;
        if (progress_ > limits_.drain_bytes) return close();
        return read_more();
    }
    buffer_.commit(bytes);
    switch (phase_) {
        case Phase::head:
        case Phase::idle:
            return read_head();
        case Phase::body:
            progress_ += bytes;
            pace_.read(bytes, Clock::now());
            return read_body();
        default:
            return;
    }
}

void Connection::read_head() {
    // The next request has begun, unless the connection's place went to another meanwhile.
    if (phase_ == Phase::idle && !shared_.table.at_work(*entry_)) return close(why::place_taken);
    auto head = scanner_.scan(buffer_.data());
    if (!head) return refuse_head(head.error());
    if (head->end == 0) {
        // From now on its head has a deadline of its own.
        if (phase_ == Phase::idle) enter(Phase::head);
        return read_more();
    }
    if (phase_ == Phase::idle) phase_ = Phase::head;
    parse_head(head->begin, head->end);
}

void Connection::parse_head(size_t begin, size_t end) {
    parser_.emplace(exchange_.request);
    parser_->eager(false);
    error_code ec;
    const std::string_view bytes = buffer_.data();
    const size_t used = parser_->put(asio::buffer(bytes.data() + begin, end - begin), ec);
    if (ec || used != end - begin || !parser_->is_header_done())
        return refuse_head(Failure{400, "Request head cannot be read: " + ec.message()});
    buffer_.consume(end);
    scanner_.reset();

    Exchange& exchange = exchange_;
    Request& req = exchange.request;
    exchange.http11 = parser_->version() == 11;
    exchange.keep_alive = parser_->keep_alive();
    exchange.head_only = req.method == "HEAD";
    auto target = read_target(parser_->target());
    if (!target) return refuse_head(target.error());
    req.path = std::move(target->path);
    req.site = std::move(target->site);
    auto framing = check_head(req, limits_.head, exchange.http11);
    if (!framing) return refuse_head(framing.error());
    exchange.framing = *framing;
    // An HTTP/1.0 peer knows no transfer coding, so the end of this body is in doubt for anything
    // between it and the service: answer, then close (RFC 9112, section 6.1).
    if (!exchange.http11 && req.has_header("Transfer-Encoding")) exchange.keep_alive = false;

    if (auto misdirected = shared_.router.check_host(req)) return refuse(std::move(*misdirected));
    exchange.route = shared_.router.find(req.method, req.path);
    if (!exchange.route) return refuse(Failure{404, ""});
    if (auto refusal = check_body_head(req, exchange.framing, exchange.route->rules)) return refuse(*refusal);
    const RouteRules& rules = exchange.route->rules;
    if (!rules.admit) return admitted(std::string());
    if (!rules.blocking) return admitted(rules.admit(req));
    enter(Phase::admission);
    const bool queued = shared_.pool.submit([self = shared_from_this()] {
        auto sender = self->exchange_.route->rules.admit(self->exchange_.request);
        asio::post(self->socket_.get_executor(), [self, sender = std::move(sender)]() mutable {
            self->admitted(std::move(sender));
        });
    });
    if (!queued) admitted(std::unexpected(Failure{503, ""}));
}

void Connection::admitted(Outcome<std::string> sender) {
    if (phase_ == Phase::closed) return;
    if (sender && shared_.stopping) sender = std::unexpected(Failure{503, ""});
    if (!sender) return refuse(std::move(sender.error()));
    sender_ = std::move(*sender);
    const BodyFraming& framing = exchange_.framing;
    const bool large = framing.length > limits_.large_body_bytes ||
                       (framing.chunked && exchange_.route->rules.max_body > limits_.large_body_bytes);
    // The turn first, then the room: a body never holds room while it waits for a turn, so the
    // small bodies that hold the room always finish, and the turns move on.
    if (large) {
        turn_ = shared_.slots.take(this, 1, sender_, on_strand(&Connection::turn_granted));
        if (!turn_) return wait_for_body();
    }
    take_room();
}

void Connection::wait_for_body() {
    // The wait for room goes on from the wait for a turn, under the same deadline.
    if (phase_ != Phase::body_wait) {
        enter(Phase::body_wait);
        watch_hang_up();
    }
    if (shared_.bodies_wait) shared_.bodies_wait();
}

// A client may give up while its body waits: its close is seen at once, not when the wait ends,
// and the connection goes. Nothing of the body is read meanwhile.
void Connection::watch_hang_up() {
    if (hang_up_ticket_ != 0) return;
    hang_up_ticket_ = shared_.hang_ups.watch(socket_.native_handle(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            asio::post(self->socket_.get_executor(), [self] {
                if (self->phase_ == Phase::body_wait) self->close(why::client_gone);
            });
    });
}

void Connection::forget_hang_up() {
    if (hang_up_ticket_ != 0) shared_.hang_ups.forget(std::exchange(hang_up_ticket_, 0));
}

// A turn or room travels with its grant: should this connection be gone or have stopped waiting by
// the time it comes, dropping it hands it on.
BodySlots::Granted Connection::on_strand(void (Connection::*granted)(BodySlots::Hold)) {
    return [weak = weak_from_this(), granted](BodySlots::Hold hold) {
        if (auto self = weak.lock())
            asio::post(self->socket_.get_executor(), [self, granted, hold = std::move(hold)]() mutable {
                ((*self).*granted)(std::move(hold));
            });
    };
}

void Connection::turn_granted(BodySlots::Hold turn) {
    if (phase_ != Phase::body_wait || turn_) return;
    if (shared_.stopping) return give_up_waiting(why::stopping);
    turn_ = std::move(turn);
    take_room();
}

void Connection::take_room() {
    if (!exchange_.framing.has_body()) return begin_body();
    // A small body that came whole with its head is held already, in what the connection read:
    // room would keep nothing out, only the request waiting.
    const BodyFraming& framing = exchange_.framing;
    if (!framing.chunked && framing.length <= head_read_bytes && buffer_.data().size() >= framing.length)
        return begin_body();
    // What the body may come to: its length, or for a chunked one the most that the route keeps.
    const std::uint64_t bytes = framing.chunked ? exchange_.route->rules.max_body : framing.length;
    room_ = shared_.room.take(this, bytes, sender_, on_strand(&Connection::room_granted));
    if (room_) return begin_body();
    wait_for_body();
}

void Connection::room_granted(BodySlots::Hold room) {
    if (phase_ != Phase::body_wait || room_) return;
    if (shared_.stopping) return give_up_waiting(why::stopping);
    room_ = std::move(room);
    begin_body();
}

void Connection::stop_waiting() {
    forget_hang_up();
    shared_.slots.leave(this);
    shared_.room.leave(this);
}

// The body is refused unread and the connection closes after the answer. A turn or room already on
// its way then finds the connection no longer waiting, and is handed on.
void Connection::give_up_waiting(std::string_view why) {
    stop_waiting();
    release_body();
    exchange_.refusal = Failure{503, ""};
    close_after_ = true;
    answer_refusal(why);
}

// The body is among the slowest while others wait for its turn or room: it lets them go, and is
// told why. What its client still sends is read and dropped until the connection ends. A body that
// ended before the word came is not the one meant, even when the next one is being read.
void Connection::give_way(std::uint64_t body) {
    if (phase_ != Phase::body || body != bodies_ || exchange_.refusal) return;
    release_body();
    exchange_.refusal = Failure{408, ""};
    close_after_ = true;
    answer_refusal(why::body_too_slow);
}

void Connection::release_body() {
    pace_.end();
    std::string().swap(exchange_.request.body);
    room_.reset();
    turn_.reset();
}

// Refuses a request before its body: the answer goes once the body has been read and dropped
// (the connection then stays open for the next request), unless the client waits for a go-ahead
// or the body is too large to be worth reading.
void Connection::refuse(Failure failure) {
    exchange_.refusal = std::move(failure);
    if (!exchange_.framing.has_body()) return answer_refusal();
    const bool waits = exchange_.http11 && expects_continue(exchange_.request);
    const bool drain = !waits && (exchange_.framing.chunked || exchange_.framing.length <= limits_.drain_bytes);
    if (!drain) {
        close_after_ = true;
        return answer_refusal();
    }
    parser_->drop_body();
    begin_body();
}

// A head that cannot be read, or whose body's end is in doubt: the answer, and then the
// connection closes.
void Connection::refuse_head(Failure failure) {
    exchange_.refusal = std::move(failure);
    close_after_ = true;
    answer_refusal();
}

void Connection::begin_body() {
    if (parser_->is_done()) return body_done();
    Request& req = exchange_.request;
    if (!exchange_.refusal) {
        const size_t max_body = exchange_.route->rules.max_body;
        parser_->limit_body(max_body, limits_.drain_bytes);
        // The body is held in one block from the start: growing it would copy it, and each copy
        // of a frame is megabytes. A block that is reserved is not yet memory in use.
        if (exchange_.framing.length > 0) req.body.reserve(exchange_.framing.length);
        else if (turn_) req.body.reserve(max_body);
        if (exchange_.http11 && expects_continue(req)) {
            enter(Phase::writing);
            static constexpr std::string_view go_ahead = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(socket_, asio::buffer(go_ahead.data(), go_ahead.size()),
                              [self = shared_from_this()](const error_code& ec, size_t) {
                                  if (self->phase_ == Phase::closed) return;
                                  if (ec) return self->close(why::client_gone);
                                  self->receive_body();
                              });
            return;
        }
    } else {
        parser_->limit_body(0, limits_.drain_bytes);
    }
    receive_body();
}

// A body that holds a turn or room is watched from now on for its pace, so that it can be made to
// give way should it be among the slowest while others wait.
void Connection::receive_body() {
    enter(Phase::body);
    if (!exchange_.refusal && (turn_ || room_)) {
        pace_.begin(phase_start_);
        const auto give_way = [weak = weak_from_this(), body = ++bodies_] {
            if (auto self = weak.lock())
                asio::post(self->socket_.get_executor(), [self, body] { self->give_way(body); });
        };
        turn_.reading(pace_, give_way);
        room_.reading(pace_, give_way);
    }
    read_body();
}

void Connection::read_body() {
    parser_->eager(true);
    while (!buffer_.empty()) {
        error_code ec;
        const std::string_view bytes = buffer_.data();
        const size_t used = parser_->put(asio::buffer(bytes.data(), bytes.size()), ec);
        buffer_.consume(used);
        if (ec == boost::beast::http::error::need_more) break;
        // Past what a refused body may take, the connection ends without a word.
        if (ec == boost::beast::http::error::body_limit) return close(why::body_too_long);
        if (ec) return refuse_head(Failure{400, "Request body cannot be read: " + ec.message()});
        if (parser_->is_done()) return body_done();
        if (used == 0) break;
    }
    read_more();
}

void Connection::body_done() {
    pace_.end();
    if (!exchange_.refusal && parser_->body_past_limit()) exchange_.refusal = Failure{413, ""};
    if (exchange_.refusal) {
        release_body();
        return answer_refusal();
    }
    dispatch();
}

void Connection::dispatch() {
    enter(Phase::handling);
    const Router& router = shared_.router;
    if (!exchange_.route->rules.blocking) {
        router.handle(*exchange_.route, exchange_.request, exchange_.response);
        return handled();
    }
    const bool queued = shared_.pool.submit([self = shared_from_this()] {
        self->shared_.router.handle(*self->exchange_.route, self->exchange_.request, self->exchange_.response);
        asio::post(self->socket_.get_executor(), [self] { self->handled(); });
    });
    if (!queued) {
        exchange_.refusal = Failure{503, ""};
        answer_refusal();
    }
}

void Connection::handled() {
    if (phase_ == Phase::closed) return;
    // The body has done its work: its memory, its room and its turn go before the reply is sent.
    release_body();
    respond(exchange_.response);
}

// Replying

void Connection::answer_refusal(std::string_view why) {
    Response& res = exchange_.response;
    res = Response{};
    if (exchange_.refusal->message.empty()) res.status = exchange_.refusal->status;
    else reply_failure(res, *exchange_.refusal);
    shared_.router.finish(res);
    respond(res, why);
}

void Connection::respond(Response& res, std::string_view why) {
    if (phase_ == Phase::closed) return;
    const bool keep = exchange_.keep_alive && !close_after_ && !shared_.stopping;
    if (!keep) close_after_ = true;
    const ConnectionAfter after =
        !keep ? ConnectionAfter::closed : exchange_.http11 ? ConnectionAfter::kept : ConnectionAfter::kept_for_http10;
    const bool file = static_cast<bool>(res.file.fd);
    const bool with_body = status_has_body(res.status) && !exchange_.head_only;
    reply_head_ = response_head(res, file ? res.file.length : res.body.size(), after);
    exchange_.status = res.status;
    exchange_.why = why;
    file_offset_ = res.file.offset;
    file_left_ = file && with_body ? res.file.length : 0;

    if (file_left_ > 0) {
        error_code ec;
        socket_.set_option(asio::socket_base::send_buffer_size(limits_.file_send_buffer_bytes), ec);
    }
    enter(Phase::writing);
    std::array<asio::const_buffer, 2> buffers{asio::buffer(reply_head_), asio::const_buffer()};
    if (with_body && !file) buffers[1] = asio::buffer(res.body);
    asio::async_write(socket_, buffers, [self = shared_from_this()](const error_code& ec, size_t bytes) {
        if (self->phase_ == Phase::closed) return;
        if (ec) return self->close(why::client_gone);
        self->progress_ += bytes;
        if (self->file_left_ > 0) return self->send_file();
        self->reply_sent();
    });
}

// A stored file goes from the page cache to the socket without passing through this process.
void Connection::send_file() {
    error_code ec;
    socket_.native_non_blocking(true, ec);
    const int fd = exchange_.response.file.fd->get();
    size_t this_turn = 0;
    while (file_left_ > 0) {
        auto offset = static_cast<off_t>(file_offset_);
        const ssize_t sent = ::sendfile(socket_.native_handle(), fd, &offset,
                                        std::min<std::uint64_t>(file_left_, file_piece_bytes));
        if (sent > 0) {
            file_offset_ += static_cast<std::uint64_t>(sent);
            file_left_ -= static_cast<std::uint64_t>(sent);
            progress_ += static_cast<std::uint64_t>(sent);
            this_turn += static_cast<size_t>(sent);
            if (file_left_ > 0 && this_turn >= file_turn_bytes) {
                asio::post(socket_.get_executor(), [self = shared_from_this()] {
                    if (self->phase_ != Phase::closed) self->send_file();
                });
                return;
            }
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            socket_.async_wait(Socket::wait_write, [self = shared_from_this()](const error_code& wait_ec) {
                if (self->phase_ == Phase::closed) return;
                if (wait_ec) return self->close(why::client_gone);
                self->send_file();
            });
            return;
        }
        // The client went, or the file shrank under the reply (or could not be read): the promised
        // length cannot be kept.
        const bool client_went = sent < 0 && (errno == EPIPE || errno == ECONNRESET);
        return close(client_went ? why::client_gone : why::file_cut_short);
    }
    reply_sent();
}

void Connection::reply_sent() {
    log();
    if (close_after_) return linger();
    parser_.reset();
    exchange_ = Exchange{};
    exchange_.request.remote_addr = address_;
    reply_head_.clear();
    buffer_.shrink(idle_buffer_bytes);
    if (!buffer_.empty()) {
        // The next request was sent before this reply: its head's time has been running.
        enter(Phase::head);
        return read_head();
    }
    enter(Phase::idle);
    shared_.table.idle(*entry_);
    read_more();
}

// Ends the connection after its last reply: the sending side closes at once, and what the client
// still sends is read and dropped for a short while, so that it reads the reply before the close.
void Connection::linger() {
    if (shared_.stopping) return close();
    error_code ec;
    socket_.shutdown(Socket::shutdown_send, ec);
    if (ec) return close();
    buffer_.clear();
    enter(Phase::lingering);
    read_more();
}

bool Connection::request_under_way() const {
    if (exchange_.logged) return false;
    switch (phase_) {
        // A waiting connection whose next request's first bytes have come has that request under
        // way, though its head has not yet been looked at.
        case Phase::head:
        case Phase::idle:
            return !buffer_.empty();
        case Phase::admission:
        case Phase::body_wait:
        case Phase::body:
        case Phase::handling:
        case Phase::writing:
            return true;
        case Phase::lingering:
        case Phase::closed:
            break;
    }
    return false;
}

void Connection::log(std::string_view why) {
    shared_.router.log(exchange_.request, exchange_.status, exchange_.why.empty() ? why : exchange_.why);
    exchange_.logged = true;
}

void Connection::close(std::string_view why) {
    if (phase_ == Phase::closed) return;
    if (!why.empty() && request_under_way()) log(why);
    if (phase_ == Phase::body_wait) stop_waiting();
    // A handler at work keeps the request, and the body its room, until it is done.
    const bool handling = phase_ == Phase::admission || phase_ == Phase::handling;
    phase_ = Phase::closed;
    error_code ec;
    socket_.close(ec);
    timer_.cancel();
    if (!handling) release_body();
}

// Deadlines

Connection::Clock::time_point Connection::due() const {
    Clock::time_point due = Clock::time_point::max();
    switch (phase_) {
        case Phase::head:
            due = phase_start_ + limits_.head_timeout;
            break;
        case Phase::idle:
            due = phase_start_ + limits_.idle_timeout;
            break;
        case Phase::body_wait:
            due = phase_start_ + limits_.slot_wait;
            break;
        case Phase::body:
        case Phase::writing: {
            // Each byte moved buys time: a transfer slower than the minimum rate falls behind.
            constexpr std::uint64_t day_ms = 24 * 60 * 60 * 1000;
            const std::uint64_t bought = progress_ * 1000 / std::max<std::uint64_t>(limits_.min_bytes_per_second, 1);
            due = phase_start_ + limits_.head_timeout + std::chrono::milliseconds(std::min(bought, day_ms));
            break;
        }
        case Phase::lingering:
            due = phase_start_ + limits_.linger;
            break;
        case Phase::admission:
        case Phase::handling:
        case Phase::closed:
            break;
    }
    if (stop_by_) due = std::min(due, *stop_by_);
    return due;
}

// Keeps the timer set no later than the current deadline. A deadline that moves later is found
// when the timer fires, so that most requests do not touch the timer at all.
void Connection::watch() {
    const auto wanted = due();
    if (wanted >= armed_ || phase_ == Phase::closed) return;
    armed_ = wanted;
    timer_.expires_at(wanted);
    timer_.async_wait([self = shared_from_this(), generation = ++timer_generation_](const error_code& ec) {
        self->on_timer(ec, generation);
    });
}

void Connection::on_timer(const error_code& ec, std::uint64_t generation) {
    if (ec == asio::error::operation_aborted || generation != timer_generation_ || phase_ == Phase::closed) return;
    armed_ = Clock::time_point::max();
    if (due() <= Clock::now()) return expire();
    watch();
}

void Connection::expire() {
    if (stop_by_ && *stop_by_ <= Clock::now()) return close(why::stopping);
    switch (phase_) {
        case Phase::body_wait:
            return give_up_waiting(why::no_room);
        case Phase::head:
            return close(why::head_too_slow);
        case Phase::body:
            return close(why::body_too_slow);
        case Phase::writing:
            return close(why::reply_too_slow);
        default:
            return close();
    }
}

}  // namespace orvix_service
