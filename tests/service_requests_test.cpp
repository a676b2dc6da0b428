// What each service command puts on the wire: method, path, headers and the exact body text.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "support/service_peer.hpp"

namespace {

using nlohmann::json;
using orvix_test::ServicePeer;

struct SentCase {
    const char* name;
    const char* command;
    const char* args;
    const char* method;
    const char* path;
    const char* authorization;  // nullptr: the header must be absent
    const char* body;           // nullptr: no body and no Content-Type
};

// Holds all eight members of a generate request, including the two optional ones, negative_prompt
// and cfg_scale. Tests derive variants from copies.
const json kRequest = {
    {"model", "kling-v2"},      {"first_frame_base64", "https://f/a.jpg"}, {"last_frame_base64", "https://f/b.jpg"},
    {"prompt", "a slow pan"},   {"duration", "5"},                         {"aspect_ratio", "16:9"},
    {"negative_prompt", "blur"}, {"cfg_scale", 0.5}};

std::string generate_args(const json& request) {
    return json{{"authToken", "tok"}, {"request", request}}.dump();
}

// Takes the value by copy, so kRequest stays whole for the other cases. Erasing a key that is not
// there does nothing.
json without(json value, std::initializer_list<const char*> keys) {
    for (const char* key : keys) value.erase(key);
    return value;
}

TEST(ServiceRequests, EachCommandSendsItsMethodPathHeadersAndBody) {
    // These strings must be named locals: the table below keeps only their c_str() pointers, which
    // would dangle if generate_args were called inside a row.
    const std::string full = generate_args(kRequest);
    const std::string bare = generate_args(without(kRequest, {"negative_prompt", "cfg_scale"}));
    json empty_prompt = without(kRequest, {"negative_prompt", "cfg_scale"});
    // An empty prompt must go out as "", unlike a left-out optional member, which goes out as
    // null.
    empty_prompt["prompt"] = "";
    const std::string sparse = generate_args(empty_prompt);
    json extra = kRequest;
    // `seed` must be dropped from the body, and 1.0 must be written as `1.0` and not `1`, since
    // bodies are compared as text.
    extra["seed"] = 7;
    extra["cfg_scale"] = 1.0;
    const std::string with_extra = generate_args(extra);

    const SentCase cases[] = {
        {"login", "server_login", R"({"email":"a@b.c"})", "POST", "/auth/login", nullptr, R"({"email":"a@b.c"})"},
        {"login, empty address", "server_login", R"({"email":""})", "POST", "/auth/login", nullptr,
         R"({"email":""})"},
        {"login, non-ASCII address", "server_login", R"({"email":"jos\u00e9@b.c \"q\""})", "POST", "/auth/login",
         nullptr, "{\"email\":\"jos\xC3\xA9@b.c \\\"q\\\"\"}"},
        {"verify", "server_verify", R"({"token":"link-tok"})", "POST", "/auth/verify", nullptr,
         R"({"token":"link-tok"})"},
        {"user record", "server_get_me", R"({"authToken":"tok"})", "GET", "/auth/me", "Bearer tok", nullptr},
        {"token sent untrimmed", "server_get_me", R"({"authToken":"  tok\t"})", "GET", "/auth/me", "Bearer   tok",
         nullptr},
        {"credits", "server_get_credits", R"({"authToken":"tok"})", "GET", "/credits", "Bearer tok", nullptr},
        {"checkout, unknown pack", "server_create_checkout", R"({"pack":"mega","authToken":"tok"})", "POST",
         "/credits/checkout", "Bearer tok", R"({"pack":"mega"})"},
        {"upload", "server_upload_frame", R"({"authToken":"tok","frameBase64":"data:image/jpeg;base64,/9j/4A=="})",
         "POST", "/upload-frame", "Bearer tok", R"({"frame_base64":"data:image/jpeg;base64,/9j/4A=="})"},
        {"generate, all members", "server_generate", full.c_str(), "POST", "/generate", "Bearer tok",
         R"({"aspect_ratio":"16:9","cfg_scale":0.5,"duration":"5","first_frame_base64":"https://f/a.jpg",)"
         R"("last_frame_base64":"https://f/b.jpg","model":"kling-v2","negative_prompt":"blur","prompt":"a slow pan"})"},
        {"generate, optional members as null", "server_generate", bare.c_str(), "POST", "/generate", "Bearer tok",
         R"({"aspect_ratio":"16:9","cfg_scale":null,"duration":"5","first_frame_base64":"https://f/a.jpg",)"
         R"("last_frame_base64":"https://f/b.jpg","model":"kling-v2","negative_prompt":null,"prompt":"a slow pan"})"},
        {"generate, empty prompt", "server_generate", sparse.c_str(), "POST", "/generate", "Bearer tok",
         R"({"aspect_ratio":"16:9","cfg_scale":null,"duration":"5","first_frame_base64":"https://f/a.jpg",)"
         R"("last_frame_base64":"https://f/b.jpg","model":"kling-v2","negative_prompt":null,"prompt":""})"},
        {"generate, no member beyond the eight", "server_generate", with_extra.c_str(), "POST", "/generate",
         "Bearer tok",
         R"({"aspect_ratio":"16:9","cfg_scale":1.0,"duration":"5","first_frame_base64":"https://f/a.jpg",)"
         R"("last_frame_base64":"https://f/b.jpg","model":"kling-v2","negative_prompt":"blur","prompt":"a slow pan"})"},
        {"poll", "server_poll", R"({"authToken":"tok","generationId":"gen-42"})", "POST", "/generate/poll",
         "Bearer tok", R"({"generation_id":"gen-42"})"},
        {"upscale, arguments in another order", "server_submit_upscale",
         R"({"videoUrl":"https://v/1.mp4","target":"4k","authToken":"tok","upscaler":"topaz"})", "POST",
         "/upscale", "Bearer tok", R"({"target":"4k","upscaler":"topaz","video_url":"https://v/1.mp4"})"},
        {"upscale, ids the page does not offer", "server_submit_upscale",
         R"({"authToken":"tok","videoUrl":"u","upscaler":"other","target":""})", "POST", "/upscale", "Bearer tok",
         R"({"target":"","upscaler":"other","video_url":"u"})"},
        {"upscale poll", "server_poll_upscale",
         R"({"authToken":"tok","statusUrl":"https://q/s","responseUrl":"https://q/r"})", "POST", "/upscale/poll",
         "Bearer tok", R"({"response_url":"https://q/r","status_url":"https://q/s"})"},
    };

    ServicePeer peer;
    // This one reply has to satisfy all the commands, as each row expects a resolved answer.
    peer.reply(200, R"({"url":"https://f/x.jpg"})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = peer.server().count();
        const auto answer = peer.harness().call(c.command, std::string(c.args));
        EXPECT_TRUE(answer.resolved) << answer.text;
        // Must stop the test on a mismatch: if nothing was sent, last() could not stand for this
        // row's request and the checks below would judge the wrong one.
        ASSERT_EQ(peer.server().count(), before + 1) << "exactly one request per call";

        const auto sent = peer.server().last();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.path, c.path);
        // Checks both directions: the header must be there when a value is expected and absent
        // when the row holds nullptr.
        EXPECT_EQ(sent.has_header("Authorization"), c.authorization != nullptr);
        if (c.authorization) {
            EXPECT_EQ(sent.header("Authorization"), c.authorization);
        }
        if (c.body) {
            EXPECT_EQ(sent.header("Content-Type"), "application/json");
            EXPECT_EQ(sent.body, c.body);
        } else {
            EXPECT_FALSE(sent.has_header("Content-Type"));
            EXPECT_EQ(sent.body, "");
        }
        // Nothing of our own beyond the bearer and the JSON type; the rest is the client's.
        const std::set<std::string> allowed = {"Accept", "Authorization", "Content-Length", "Content-Type", "Host",
                                               "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
        // The REMOTE_ and LOCAL_ entries are added by the cpp-httplib server and do not come off
        // the wire. User-Agent is not in the set, so a client that began to send one would fail
        // here.
        for (const auto& [name, value] : sent.headers) EXPECT_TRUE(allowed.contains(name)) << name << ": " << value;
    }
}

// A peer that reads one request's head as raw bytes: the HTTP server used elsewhere trims blanks
// at the end of a header value, and the empty token's header is exactly such a value.
class RawPeer {
public:
    // The zeroed address leaves the port at 0, so the system picks a free one and getsockname
    // reads it back. The socket already listens when the constructor returns, so a client may
    // connect before the thread reaches accept; the connection waits in the queue.
    RawPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("could not listen on loopback");
        }
        port_ = ntohs(address.sin_port);
        // Started last, because serve_one needs the listening socket. The thread holds `this`, so
        // the object must stay where it is until the join.
        thread_ = std::thread([this] { serve_one(); });
    }
    // Joins before closing, so the socket is not closed under a running accept. The join waits for
    // serve_one, which waits for a client, so each RawPeer needs one connection made to it.
    ~RawPeer() {
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The request's head; valid once the call has been answered.
    std::string head() {
        // The join makes reading head_ safe against the thread that fills it. A later call finds
        // nothing to join and returns the same text.
        if (thread_.joinable()) thread_.join();
        return head_;
    }

private:
    void serve_one() {
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        char buffer[4096];
        // A head may arrive in several reads, so bytes are collected until the blank line that
        // ends it. Part of a body may come along in the same read and stays in head_. A closed or
        // failed connection ends the loop with whatever has arrived.
        while (head_.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n <= 0) break;
            head_.append(buffer, static_cast<size_t>(n));
        }
        // Content-Length 2 matches the `{}` body, and `Connection: close` tells the client not to
        // reuse a connection that is about to be closed.
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        (void)!::write(connection, reply.data(), reply.size());
        ::close(connection);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string head_;
};

TEST(ServiceRequests, AnEmptyTokenSendsBearerWithNothingAfterIt) {
    for (const char* command : {"server_get_me", "server_get_credits", "server_poll"}) {
        SCOPED_TRACE(command);
        // A fresh peer for each command, because one serves a single connection.
        RawPeer peer;
        orvix_lib::Settings settings = orvix_lib::Settings::builtin();
        ASSERT_TRUE(settings.set("SERVICE_BASE_URL", peer.url()));
        orvix_test::Harness harness(settings);
        // One set of arguments serves all three commands; generationId is only needed by the poll,
        // and the others must tolerate it.
        const auto answer = harness.call(command, json{{"authToken", ""}, {"generationId", "g"}});
        EXPECT_TRUE(answer.resolved) << answer.text;
        // The line breaks on both sides pin the whole header line: a single blank after `Bearer`
        // and then its end.
        EXPECT_NE(peer.head().find("\r\nAuthorization: Bearer \r\n"), std::string::npos) << peer.head();
    }
}

// Covers an argument that is absent, one of the wrong type (a number as token) and a member
// missing inside `request`. All must be rejected while the arguments are read, which the final
// count of zero requests confirms.
TEST(ServiceRequests, AMissingArgumentSendsNothing) {
    ServicePeer peer;
    const std::pair<const char*, json> cases[] = {
        {"server_login", json::object()},
        {"server_get_me", {{"authToken", 5}}},
        {"server_poll_upscale", {{"authToken", "t"}, {"responseUrl", "r"}}},
        {"server_generate", {{"authToken", "t"}, {"request", without(kRequest, {"model"})}}},
    };
    for (const auto& [command, args] : cases) {
        SCOPED_TRACE(command);
        const auto answer = peer.call(command, args);
        EXPECT_FALSE(answer.resolved);
        EXPECT_TRUE(answer.error().starts_with("invalid args `")) << answer.error();
    }
    EXPECT_EQ(peer.server().count(), 0u);
}

}  // namespace
