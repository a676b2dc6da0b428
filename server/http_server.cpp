#include "http_server.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "http_reply.hpp"
#include "task_pool.hpp"

namespace orvix_service {

namespace {

// One request from its head to its answer; it lives from the first call of the access handler to
// the completion notice.
struct Exchange {
    MHD_Connection* connection = nullptr;
    Request request;
    const Route* route = nullptr;
    BodyFraming framing;
    std::optional<Failure> refusal;  // the answer, once the rest of the body has been dropped
    std::uint64_t received = 0;
    bool needs_slot = false;  // a large body: read only while holding one of the few slots
    bool holds_slot = false;
    bool dispatched = false;
    bool ready = false;  // the handler has filled `response`
    Response response;
};

std::string client_address(MHD_Connection* connection) {
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return {};
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

MHD_Result collect_header(void* headers, MHD_ValueKind, const char* name, const char* value) {
    static_cast<Headers*>(headers)->emplace_back(name ? name : "", value ? value : "");
    return MHD_YES;
}

}  // namespace

class HttpServer::Core {
public:
    Core(ListenSocket listener, const Router& router, const ServerLimits& limits)
        : listener_(std::move(listener)),
          router_(router),
          limits_(limits),
          pool_(limits.handler_threads),
          free_slots_(limits.large_bodies_at_once) {}

    Result<void> start() {
        const unsigned threads = 2;
        daemon_ = MHD_start_daemon(
            MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &Core::on_access, this,
            MHD_OPTION_LISTEN_SOCKET, listener_.fd.get(), MHD_OPTION_THREAD_POOL_SIZE, threads,
            MHD_OPTION_CONNECTION_LIMIT, limits_.max_connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
            limits_.max_connections_per_address, MHD_OPTION_CONNECTION_TIMEOUT, limits_.idle_timeout_seconds,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits_.connection_memory, MHD_OPTION_NOTIFY_COMPLETED,
            &Core::on_completed, this, MHD_OPTION_END);
        if (!daemon_) return orvix_lib::fail("the HTTP server could not be started");
        // The daemon closes the socket when it stops; quiescing hands it back first.
        listener_.fd.release();
        return {};
    }

    void stop() {
        std::deque<Exchange*> waiters;
        {
            std::lock_guard lock(mutex_);
            if (!daemon_ || stopping_) return;
            stopping_ = true;
            waiters.swap(slot_waiters_);
        }
        const MHD_socket socket = MHD_quiesce_daemon(daemon_);
        for (Exchange* waiter : waiters) {
            waiter->refusal = Failure{503, ""};
            resume(*waiter);
        }
        // Each handler given to the pool resumes its connection when it is done.
        pool_.stop();
        {
            std::unique_lock lock(mutex_);
            resumed_.wait(lock, [this] { return suspended_ == 0; });
        }
        MHD_stop_daemon(daemon_);
        if (socket != MHD_INVALID_SOCKET) ::close(socket);
    }

private:
    static MHD_Result on_access(void* self, MHD_Connection* connection, const char* url, const char* method,
                                const char*, const char* data, size_t* size, void** context) {
        auto& core = *static_cast<Core*>(self);
        if (!*context) {
            auto* exchange = new Exchange;
            *context = exchange;
            exchange->connection = connection;
            return core.begin(*exchange, url, method);
        }
        auto& exchange = *static_cast<Exchange*>(*context);
        if (*size > 0) return core.receive(exchange, data, size);
        return core.complete(exchange);
    }

    static void on_completed(void* self, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
        auto* exchange = static_cast<Exchange*>(*context);
        *context = nullptr;
        if (!exchange) return;
        if (exchange->holds_slot) static_cast<Core*>(self)->release_slot();
        delete exchange;
    }

    MHD_Result begin(Exchange& exchange, const char* url, const char* method) {
        Request& request = exchange.request;
        request.method = method;
        request.path = url;
        request.remote_addr = client_address(exchange.connection);
        MHD_get_connection_values(exchange.connection, MHD_HEADER_KIND, &collect_header, &request.headers);

        auto framing = check_head(request, limits_.head);
        if (!framing) {
            // The body's end is in doubt: answer at once, and the connection closes after it.
            exchange.refusal = framing.error();
            return answer(exchange);
        }
        exchange.framing = *framing;
        exchange.route = router_.find(request.method, request.path);
        if (!exchange.route) return refuse(exchange, {404, ""});
        if (auto refusal = check_body_head(request, exchange.framing, exchange.route->rules))
            return refuse(exchange, *refusal);
        if (exchange.route->rules.admit)
            if (auto refusal = exchange.route->rules.admit(request)) return refuse(exchange, *refusal);
        if (exchange.framing.length > 0) request.body.reserve(exchange.framing.length);

        exchange.needs_slot = exchange.framing.length > limits_.large_body_bytes ||
                              (exchange.framing.chunked && exchange.route->rules.max_body > limits_.large_body_bytes);
        return MHD_YES;
    }

    // Refuses a request before its body: the answer goes once the body has been read and dropped
    // (the connection then stays open for the next request), unless the client waits for a
    // go-ahead or the body is too large to be worth reading.
    MHD_Result refuse(Exchange& exchange, Failure failure) {
        exchange.refusal = std::move(failure);
        if (!exchange.framing.has_body()) return MHD_YES;
        const bool waits = same_header_name(exchange.request.get_header_value("Expect"), "100-continue");
        const bool drain = !waits && (exchange.framing.chunked || exchange.framing.length <= limits_.drain_bytes);
        return drain ? MHD_YES : answer(exchange);
    }

    // Takes in a piece of the body; `size` is set to what was taken. A large body waiting for its
    // turn takes nothing, and the connection rests until the piece is offered again.
    MHD_Result receive(Exchange& exchange, const char* data, size_t* size) {
        if (exchange.needs_slot && !exchange.holds_slot && !exchange.refusal && !take_slot(exchange))
            return MHD_YES;
        exchange.received += *size;
        if (!exchange.refusal && exchange.received > exchange.route->rules.max_body) {
            exchange.refusal = Failure{413, ""};
            std::string().swap(exchange.request.body);
        }
        if (!exchange.refusal) exchange.request.body.append(data, *size);
        *size = 0;
        return exchange.refusal && exchange.received > limits_.drain_bytes ? MHD_NO : MHD_YES;
    }

    MHD_Result complete(Exchange& exchange) {
        if (exchange.refusal) return answer(exchange);
        // A call without data may come before the body is whole (after a resumed connection).
        if (!exchange.dispatched && !exchange.framing.chunked && exchange.received < exchange.framing.length)
            return MHD_YES;
        if (!exchange.dispatched) {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                exchange.refusal = Failure{503, ""};
                return answer(exchange);
            }
            exchange.dispatched = true;
            suspend(exchange);
            pool_.submit([this, &exchange] {
                router_.handle(*exchange.route, exchange.request, exchange.response);
                {
                    std::lock_guard lock(mutex_);
                    exchange.ready = true;
                }
                resume(exchange);
            });
            return MHD_YES;
        }
        {
            std::lock_guard lock(mutex_);
            if (!exchange.ready) return MHD_YES;
        }
        return send(exchange, exchange.response);
    }

    MHD_Result answer(Exchange& exchange) {
        Response res;
        if (exchange.refusal->message.empty()) res.status = exchange.refusal->status;
        else reply_failure(res, *exchange.refusal);
        router_.finish(res);
        return send(exchange, res);
    }

    MHD_Result send(Exchange& exchange, const Response& res) {
        MHD_Response* reply = nullptr;
        if (res.file.fd) {
            const int fd = ::dup(res.file.fd->get());
            if (fd >= 0) reply = MHD_create_response_from_fd_at_offset64(res.file.length, fd, res.file.offset);
            if (!reply && fd >= 0) ::close(fd);
        } else {
            reply = MHD_create_response_from_buffer(res.body.size(), const_cast<char*>(res.body.data()),
                                                    MHD_RESPMEM_MUST_COPY);
        }
        if (!reply) return MHD_NO;
        for (const auto& [name, value] : res.headers) MHD_add_response_header(reply, name.c_str(), value.c_str());
        const MHD_Result queued = MHD_queue_response(exchange.connection, static_cast<unsigned>(res.status), reply);
        MHD_destroy_response(reply);
        router_.log(exchange.request, res);
        return queued;
    }

    // Called with mutex_ held.
    void suspend(Exchange& exchange) {
        MHD_suspend_connection(exchange.connection);
        ++suspended_;
    }

    // The exchange may be gone as soon as its connection is resumed.
    void resume(Exchange& exchange) {
        MHD_resume_connection(exchange.connection);
        {
            std::lock_guard lock(mutex_);
            --suspended_;
        }
        resumed_.notify_all();
    }

    // True when the exchange may read its body now (a slot is its own, or the service is stopping
    // and the body is only dropped); false when it waits, suspended, for release_slot().
    bool take_slot(Exchange& exchange) {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            exchange.refusal = Failure{503, ""};
            return true;
        }
        if (free_slots_ > 0) {
            --free_slots_;
            exchange.holds_slot = true;
            return true;
        }
        slot_waiters_.push_back(&exchange);
        suspend(exchange);
        return false;
    }

    // A finished large request hands its slot to the longest waiting one.
    void release_slot() {
        Exchange* next = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (slot_waiters_.empty()) {
                ++free_slots_;
                return;
            }
            next = slot_waiters_.front();
            slot_waiters_.pop_front();
            next->holds_slot = true;
        }
        resume(*next);
    }

    ListenSocket listener_;
    const Router& router_;
    ServerLimits limits_;
    TaskPool pool_;
    MHD_Daemon* daemon_ = nullptr;

    std::mutex mutex_;
    std::condition_variable resumed_;
    bool stopping_ = false;
    int suspended_ = 0;
    int free_slots_;
    std::deque<Exchange*> slot_waiters_;
};

Result<std::unique_ptr<HttpServer>> HttpServer::start(ListenSocket listener, const Router& router,
                                                      const ServerLimits& limits) {
    auto core = std::make_unique<Core>(std::move(listener), router, limits);
    if (auto started = core->start(); !started) return orvix_lib::fail(started.error());
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(core)));
}

HttpServer::HttpServer(std::unique_ptr<Core> core) : core_(std::move(core)) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() { core_->stop(); }

}  // namespace orvix_service
