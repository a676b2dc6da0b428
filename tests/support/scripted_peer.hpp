#pragma once

#include <map>
#include <mutex>
#include <string>

#include "support/loopback_server.hpp"

namespace orvix_test {

// A loopback peer whose replies are scripted per path and may change between calls of one test.
// A path without a script answers 404 with a JSON body. Requests are recorded by the server.
class ScriptedPeer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        bool cut_off = false;  // the head promises more than the body, and the connection closes
    };

    ScriptedPeer() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            Reply reply{404, R"({"detail":"not scripted"})"};
            {
                std::lock_guard lock(mutex_);
                if (auto it = replies_.find(req.path); it != replies_.end()) reply = it->second;
            }
            res.status = reply.status;
            if (reply.cut_off) {
                res.set_content_provider(reply.body.size() + 100, reply.content_type,
                                         [body = reply.body](size_t, size_t, httplib::DataSink& sink) {
                                             sink.write(body.data(), body.size());
                                             return false;
                                         });
                return;
            }
            res.set_content(reply.body, reply.content_type);
        };
        server_.server().Get(".*", handler);
        server_.server().Post(".*", handler);
    }

    void reply(const std::string& path, int status, std::string body, std::string content_type = "application/json") {
        std::lock_guard lock(mutex_);
        replies_[path] = Reply{status, std::move(body), std::move(content_type)};
    }
    // A reply whose body breaks off after `body`.
    void reply_cut_off(const std::string& path, int status, std::string body) {
        std::lock_guard lock(mutex_);
        replies_[path] = Reply{status, std::move(body), "application/json", true};
    }

    LoopbackServer& server() { return server_; }
    std::string url(const std::string& path = "") const { return server_.url(path); }

private:
    std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    LoopbackServer server_;  // last, so that it stops before the script it reads goes away
};

}  // namespace orvix_test
