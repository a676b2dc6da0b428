#include "http_server.hpp"

#include <fmt/core.h>
#include <sched.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "client_address.hpp"
#include "http_connection.hpp"

namespace orvix_service {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

int processors_available() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 2;
    return std::max(2, CPU_COUNT(&set));
}

}  // namespace

class HttpServer::Core {
public:
    Core(ListenSocket listener, const Router& router, const ServerLimits& limits)
        : shared_(router, limits),
          ioc_(limits.io_threads > 0 ? limits.io_threads : processors_available()),
          acceptor_(ioc_),
          retry_(ioc_),
          ways_(asio::make_strand(ioc_)),
          way_timer_(ways_),
          listener_(std::move(listener)) {
        shared_.bodies_wait = [this] { bodies_wait(); };
    }

    Result<void> start() {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        if (::getsockname(listener_.fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return orvix_lib::fail("the listening socket has no address");
        error_code ec;
        acceptor_.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), listener_.fd.get(), ec);
        if (ec) return orvix_lib::fail("the HTTP server could not be started: " + ec.message());
        listener_.fd.release();
        accept();
        work_.emplace(ioc_.get_executor());
        const int threads = shared_.limits.io_threads > 0 ? shared_.limits.io_threads : processors_available();
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
        return {};
    }

    void stop() {
        if (stopped_) return;
        stopped_ = true;
        shared_.stopping = true;
        asio::post(ioc_, [this] {
            error_code ec;
            acceptor_.close(ec);
            retry_.cancel();
        });
        asio::post(ways_, [this] { way_timer_.cancel(); });
        // Handlers in flight finish and hand their replies back first.
        shared_.pool.stop();
        for (const auto& connection : shared_.table.all()) connection->stop();
        work_.reset();
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
    }

private:
    void run() {
        for (;;) {
            try {
                ioc_.run();
                return;
            } catch (const std::exception& e) {
                fmt::print(stderr, "orvix-service: HTTP server: {}\n", e.what());
            }
        }
    }

    void accept() {
        acceptor_.async_accept(asio::make_strand(ioc_), [this](const error_code& ec, auto socket) {
            if (ec == asio::error::operation_aborted || shared_.stopping) return;
            if (ec) {
                // Out of descriptors or memory: the pending connections wait a moment in the queue.
                if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                    ec == asio::error::no_memory) {
                    retry_.expires_after(std::chrono::milliseconds(50));
                    retry_.async_wait([this](const error_code& wait_ec) {
                        if (!wait_ec) accept();
                    });
                    return;
                }
                return accept();
            }
            admit(Connection::Socket(std::move(socket)));
            accept();
        });
    }

    // While bodies wait for a turn or room, the slowest bodies being read give way to them: looked
    // for as soon as a body begins to wait, and again every few moments until none waits, as the
    // bodies read meanwhile show their pace. One round at a time, on a strand of its own.
    void bodies_wait() {
        if (sweeping_.exchange(true)) return;
        asio::post(ways_, [this] { make_way(); });
    }

    void make_way() {
        const auto now = std::chrono::steady_clock::now();
        const std::uint64_t floor = shared_.limits.slow_body_bytes_per_second;
        shared_.slots.make_way(now, floor);
        shared_.room.make_way(now, floor);
        const auto waiting = [this] { return !shared_.stopping && (shared_.slots.waiting() || shared_.room.waiting()); };
        if (!waiting()) {
            sweeping_ = false;
            // A body that began to wait just now found the rounds still going.
            if (!waiting() || sweeping_.exchange(true)) return;
        }
        way_timer_.expires_after(std::max<std::chrono::milliseconds>(shared_.limits.body_pace_window / 8, 10ms));
        way_timer_.async_wait([this](const error_code& ec) {
            if (ec) {
                sweeping_ = false;
                return;
            }
            make_way();
        });
    }

    // Past a limit a connection is closed at once, never left waiting unaccepted.
    void admit(Connection::Socket socket) {
        error_code ec;
        const auto peer = socket.remote_endpoint(ec);
        if (ec) return;
        std::string address = address_text(peer.data());
        std::string key = address_key(address);
        if (!shared_.table.has_room(key)) return;
        std::make_shared<Connection>(shared_, std::move(socket), std::move(address), std::move(key))->start();
    }

    // Connections use the shared part until the last of them is gone, which the io_context's end
    // may be: it is declared first, and so goes last.
    ConnectionShared shared_;
    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    asio::steady_timer retry_;
    asio::strand<asio::io_context::executor_type> ways_;
    asio::steady_timer way_timer_;
    std::atomic<bool> sweeping_ = false;
    ListenSocket listener_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    bool stopped_ = false;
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
