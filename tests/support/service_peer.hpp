#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "support/harness.hpp"
#include "support/loopback_server.hpp"

namespace orvix_test {

// A stand-in for the product web service: every request, whatever its method and path, gets the
// reply scripted last, and the commands are called through the real dispatcher with the service
// base pointed at it.
class ServicePeer {
public:
    struct Reply {
        int status = 200;
        std::string body = "{}";
        std::string content_type = "application/json";  // empty: no Content-Type header
    };

    ServicePeer() : harness_(settings_for(server_)) {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            if (custom_) return custom_(req, res);
            res.status = reply_.status;
            res.body = reply_.body;
            if (!reply_.content_type.empty()) res.set_header("Content-Type", reply_.content_type);
        };
        server_.server().Get(".*", handler);
        server_.server().Post(".*", handler);
    }

    void reply(Reply reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
        custom_ = nullptr;
    }
    // Answers every later request with `handler` instead (for answers a status and body cannot say).
    void reply_with(httplib::Server::Handler handler) {
        std::lock_guard lock(mutex_);
        custom_ = std::move(handler);
    }
    void reply(int status, std::string body, std::string content_type = "application/json") {
        reply({status, std::move(body), std::move(content_type)});
    }

    Answer call(const std::string& name, const nlohmann::json& args) { return harness_.call(name, args); }

    LoopbackServer& server() { return server_; }
    Harness& harness() { return harness_; }

private:
    static orvix_lib::Settings settings_for(const LoopbackServer& server) {
        orvix_lib::Settings settings = orvix_lib::Settings::builtin();
        (void)settings.set("SERVICE_BASE_URL", server.url());
        return settings;
    }

    LoopbackServer server_;
    Harness harness_;
    std::mutex mutex_;
    Reply reply_;
    httplib::Server::Handler custom_;
};

}  // namespace orvix_test

namespace orvix_test {

// What a call should answer: a result (compared as JSON values) or an error message, either
// exactly or as the fixed beginning of a message that carries a library's text after it.
struct Expected {
    bool resolved;
    std::string text;
    bool prefix = false;
};

inline Expected ok(std::string json_text) { return {true, std::move(json_text)}; }
inline Expected error(std::string message) { return {false, std::move(message)}; }
inline Expected error_starting(std::string message) { return {false, std::move(message), true}; }

inline void expect_answer(const Answer& answer, const Expected& expected) {
    ASSERT_EQ(answer.resolved, expected.resolved) << answer.text;
    if (expected.resolved) {
        EXPECT_EQ(answer.json(), nlohmann::json::parse(expected.text)) << answer.text;
    } else if (expected.prefix) {
        EXPECT_TRUE(answer.error().starts_with(expected.text)) << answer.error();
        EXPECT_GT(answer.error().size(), expected.text.size()) << "nothing after the fixed text";
    } else {
        EXPECT_EQ(answer.error(), expected.text);
    }
}

}  // namespace orvix_test

namespace orvix_test {

// One scripted reply and what the command must answer to it.
struct ReplyCase {
    const char* name;
    int status;
    std::string body;
    Expected expected;
    std::string content_type = "application/json";
};

inline void expect_replies(ServicePeer& peer, const std::string& command, const nlohmann::json& args,
                           const std::vector<ReplyCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(command + ": " + c.name);
        peer.reply(c.status, c.body, c.content_type);
        expect_answer(peer.call(command, args), c.expected);
    }
}

inline const std::string kHtmlPage =
    "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head><body>error code: 502</body></html>";

}  // namespace orvix_test
