#include "support/loopback_server.hpp"

#include <chrono>
#include <stdexcept>

namespace orvix_test {

namespace {

// The server hands every accepted connection to its task queue as one task, so counting the
// tasks counts the connections.
class CountingQueue : public httplib::ThreadPool {
public:
    CountingQueue(size_t threads, std::atomic<size_t>& accepted) : ThreadPool(threads), accepted_(accepted) {}
    void enqueue(std::function<void()> fn) override {
        ++accepted_;
        ThreadPool::enqueue(std::move(fn));
    }

private:
    std::atomic<size_t>& accepted_;
};

}  // namespace

LoopbackServer::LoopbackServer() {
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(100000);
    // Enough handler threads that tests can hold many requests open at once.
    server_.new_task_queue = [this] { return new CountingQueue(64, connections_); };
    // Runs once a request has been read whole and handled, just before the answer is written: the
    // body is there, and the record exists before the client can see the answer.
    server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex_);
        received_.push_back({req.method, req.target, req.headers, req.body});
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("could not bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::answer(const std::string& path, int status, std::string body, std::string content_type,
                            httplib::Headers headers) {
    auto handler = [=](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        for (const auto& [name, value] : headers) res.set_header(name, value);
        res.set_content(body, content_type);
    };
    server_.Get(path, handler);
    server_.Post(path, handler);
    server_.Put(path, handler);
    server_.Delete(path, handler);
}

std::vector<Received> LoopbackServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

Received LoopbackServer::last() const {
    std::lock_guard lock(mutex_);
    return received_.empty() ? Received{} : received_.back();
}

size_t LoopbackServer::count() const {
    std::lock_guard lock(mutex_);
    return received_.size();
}

}  // namespace orvix_test
