// The shared HTTP client against loopback peers: defaults, refusals, redirects, failure stages and
// connection reuse.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "net/http_client.hpp"
#include "net/reason_phrase.hpp"
#include "support/loopback_server.hpp"

using orvix_lib::net::Client;
using orvix_lib::net::Error;
using orvix_lib::net::Request;
using orvix_lib::net::Response;

namespace {

// Builds a GET without a body, which nullopt keeps distinct from an empty one.
Request get(const std::string& url, std::vector<orvix_lib::net::Header> headers = {}) {
    return Request{.method = "GET", .url = url, .headers = std::move(headers), .body = std::nullopt};
}

// A peer that answers every connection with fixed bytes and then closes it: for replies that no
// well-behaved server library would send.
class RawPeer {
public:
    // The socket already listens when the constructor returns, so a client may connect at once:
    // the connection waits in the queue until the thread accepts it.
    explicit RawPeer(std::string reply) : reply_(std::move(reply)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, which makes bind choose a free one; getsockname then reads back which
        // it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listen(fd_, 4);
        // Accepts one connection and ends, so each peer is good for a single request.
        thread_ = std::thread([this] {
            const int client = accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            // The request is read before the reply goes out, because closing a socket with unread
            // input can reset the connection and lose the reply.
            char buffer[4096];
            (void)!read(client, buffer, sizeof buffer);
            (void)!write(client, reply_.data(), reply_.size());
            close(client);
        });
    }
    // The shutdown wakes a thread that still waits in accept, which then fails and lets the thread
    // return. Without it the join could hang when no client ever connected.
    ~RawPeer() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(HttpClient, SendsLibraryDefaultsAndTheCallersHeaders) {
    orvix_test::LoopbackServer peer;
    peer.answer("/x", 200, "ok", "text/plain");
    Client client;

    ASSERT_TRUE(client.send(get(peer.url("/x"))));
    EXPECT_EQ(peer.last().header("Accept"), "*/*");
    EXPECT_FALSE(peer.last().has_header("User-Agent"));
    EXPECT_FALSE(peer.last().has_header("Expect"));

    ASSERT_TRUE(client.send(get(peer.url("/x"), {{"Accept", "application/json"}, {"Authorization", "Bearer "}})));
    EXPECT_EQ(peer.last().header("Accept"), "application/json");
    EXPECT_EQ(peer.last().header("Authorization"), "Bearer");  // the server trims the trailing blank

    // 2 << 20 is 2,097,152 bytes, so this also shows that a large body arrives complete.
    Request post{.method = "POST", .url = peer.url("/x"), .headers = {}, .body = std::string(2 << 20, 'a')};
    auto big = client.send(post);
    ASSERT_TRUE(big);
    EXPECT_EQ(peer.last().body.size(), 2u << 20);
    EXPECT_EQ(peer.last().method, "POST");
}

TEST(HttpClient, RefusesLineBreaksInHeadersBeforeSendingAnything) {
    orvix_test::LoopbackServer peer;
    peer.answer("/x", 200, "ok");
    Client client;
    // A lone LF or a lone CR is refused like the pair, since a lenient server may end a header
    // line at either. Sent as it is, the first value would add a header of its own.
    for (const char* value : {"a\r\nX-Injected: 1", "a\nb", "a\rb"}) {
        SCOPED_TRACE(value);
        auto sent = client.send(get(peer.url("/x"), {{"Authorization", value}}));
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().stage, Error::Stage::send);
        EXPECT_EQ(sent.error().message.find(value), std::string::npos) << "the value must not be echoed";
    }
    // Counted after all three attempts: the refusal happens before a request reaches the peer.
    EXPECT_EQ(peer.count(), 0u);
}

TEST(HttpClient, SendsOnlyHeadersThatAreValidFields) {
    orvix_test::LoopbackServer peer;
    peer.answer("/x", 200, "ok");
    Client client;
    struct Case {
        const char* what;
        std::string name;
        std::string value;
        const char* refusal;  // nullptr: sent as it is
    };
    // The length of 10 keeps the NUL and the "b" after it; without it the string would end at
    // "Bearer a". A tab is the one control character that passes within a value. The refusals name
    // the header but never quote its value, which may be a credential.
    const Case cases[] = {
        {"NUL", "Authorization", std::string("Bearer a\0b", 10), "invalid value for header `Authorization`: it holds a control character"},
        {"0x01", "Authorization", "Bearer a\x01", "invalid value for header `Authorization`: it holds a control character"},
        {"0x1F", "Authorization", "Bearer \x1f", "invalid value for header `Authorization`: it holds a control character"},
        {"DEL", "Authorization", "Bearer a\x7f", "invalid value for header `Authorization`: it holds a control character"},
        {"vertical tab", "Authorization", "a\vb", "invalid value for header `Authorization`: it holds a control character"},
        {"empty name", "", "v", "invalid header name ``"},
        {"space in the name", "X Token", "v", "invalid header name `X Token`"},
        {"colon in the name", "X-Token:", "v", "invalid header name `X-Token:`"},
        {"tab and space inside", "Authorization", "Bearer a\t b", nullptr},
        {"bytes above 0x7F", "X-Name", "caf\xc3\xa9", nullptr},
        {"token marks in the name", "X-a!#$%&'*+.^_`|~1", "v", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = peer.count();
        // Connections are counted beside requests because a client that connected first and
        // refused afterwards would leave the request count unchanged.
        const size_t connections_before = peer.connections();
        auto sent = client.send(get(peer.url("/x"), {{c.name, c.value}}));
        if (c.refusal) {
            ASSERT_FALSE(sent);
            EXPECT_EQ(sent.error().stage, Error::Stage::send);
            EXPECT_EQ(sent.error().message, c.refusal);
            EXPECT_EQ(peer.count(), before);
            EXPECT_EQ(peer.connections(), connections_before);
        } else {
            ASSERT_TRUE(sent) << sent.error().message;
            EXPECT_EQ(peer.last().header(c.name), c.value);
        }
    }
}

TEST(HttpClient, SpeaksOnlyHttpAndHttpsRedirectsIncluded) {
    orvix_test::LoopbackServer peer;
    // A local service that must never hear from the client.
    orvix_test::LoopbackServer bystander;
    // The last colon in the URL is the one before the port.
    const std::string port = bystander.url().substr(bystander.url().rfind(':') + 1);
    // Redirects to whatever the parameter u holds, so a case can begin at an allowed http URL and
    // be led to any scheme from there.
    peer.server().Get("/to", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect(req.get_param_value("u"), 302);
    });
    peer.answer("/ok", 200, "ok", "text/plain");
    Client client;
    struct Case {
        std::string url;
        const char* refusal;  // nullptr: followed to /ok
    };
    const Case cases[] = {
        {"gopher://127.0.0.1:" + port + "/_GET%20/%20HTTP/1.0%0D%0A", "unsupported URL scheme \"gopher\": only http and https are allowed"},
        {"dict://127.0.0.1:" + port + "/info", "unsupported URL scheme \"dict\": only http and https are allowed"},
        {"file:///etc/hostname", "unsupported URL scheme \"file\": only http and https are allowed"},
        {"FTP://127.0.0.1:" + port + "/", "unsupported URL scheme \"ftp\": only http and https are allowed"},
        {peer.url("/to?u=gopher://127.0.0.1:" + port + "/_x"), "unsupported URL scheme \"gopher\": only http and https are allowed"},
        {peer.url("/to?u=dict://127.0.0.1:" + port + "/x"), "unsupported URL scheme \"dict\": only http and https are allowed"},
        {peer.url("/to?u=file:///etc/hostname"), "unsupported URL scheme \"file\": only http and https are allowed"},
        {peer.url("/to?u=/ok"), nullptr},
        {"HTTP://" + peer.url("/ok").substr(7), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto sent = client.send(get(c.url));
        if (c.refusal) {
            ASSERT_FALSE(sent);
            EXPECT_EQ(sent.error().stage, Error::Stage::send);
            EXPECT_EQ(sent.error().message, c.refusal);
        } else {
            ASSERT_TRUE(sent) << sent.error().message;
            EXPECT_EQ(sent->body, "ok");
        }
    }
    // Connections are what matters here, since the bytes of another protocol need not add up to a
    // request that the server would count.
    EXPECT_EQ(bystander.connections(), 0u);
}

TEST(HttpClient, FollowsTenRedirectsButNotEleven) {
    orvix_test::LoopbackServer peer;
    // The number in the path is the count of redirects still to come: /hop/10 takes ten and lands
    // on /hop/0, while /hop/11 would need one more than the limit.
    peer.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        if (n == 0) {
            res.set_content("landed", "text/plain");
        } else {
            res.set_redirect("/hop/" + std::to_string(n - 1), 302);
        }
    });
    Client client;
    auto ten = client.send(get(peer.url("/hop/10")));
    ASSERT_TRUE(ten) << ten.error().message;
    EXPECT_EQ(ten->status, 200);
    EXPECT_EQ(ten->body, "landed");

    auto eleven = client.send(get(peer.url("/hop/11")));
    ASSERT_FALSE(eleven);
    // Running out of redirects counts as a send failure, as no final reply was reached.
    EXPECT_EQ(eleven.error().stage, Error::Stage::send);
    EXPECT_NE(eleven.error().message.find("Maximum (10) redirects followed"), std::string::npos)
        << eleven.error().message;
}

TEST(HttpClient, TellsSendFailuresFromBodyFailures) {
    Client client;
    {
        // The head promises 100 bytes, but the peer closes after the 10 of "only ten..". A valid
        // head has arrived by then, so the failure belongs to the body.
        RawPeer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten..");
        auto reply = client.send(get(cut.url()));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().stage, Error::Stage::body);
    }
    {
        // Without a status line there is no head, so this still counts as a send failure although
        // bytes came back.
        RawPeer garbage("this is not HTTP at all\r\n\r\n");
        auto reply = client.send(get(garbage.url()));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().stage, Error::Stage::send);
    }
    // Nothing listens on port 1 of the loopback address.
    auto refused = client.send(get("http://127.0.0.1:1/"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().stage, Error::Stage::send);
    EXPECT_FALSE(refused.error().message.empty());
}

TEST(HttpClient, SinkSeesTheHeadFirstAndCanStop) {
    orvix_test::LoopbackServer peer;
    peer.answer("/missing", 404, std::string(100000, 'x'), "text/plain");
    peer.answer("/video", 200, std::string(300000, 'v'), "video/mp4");

    // A status of 0 means that no head has been seen yet, which is how data() notices a chunk that
    // comes too early. Returning false from head() stops the transfer, so only a 200 lets the body
    // through.
    struct Recorder : orvix_lib::net::Sink {
        int status = 0;
        size_t bytes = 0;
        bool data_before_head = false;
        bool head(const Response& head) override {
            status = head.status;
            return head.status == 200;
        }
        bool data(std::string_view chunk) override {
            data_before_head |= status == 0;
            bytes += chunk.size();
            return true;
        }
    };
    Client client;
    Recorder refused;
    auto stopped = client.send(get(peer.url("/missing")), refused);
    ASSERT_FALSE(stopped);
    // The peer answered properly with 404, yet the result is an error: a stop asked for by the
    // sink has a stage of its own, and none of the 100000 bytes reach it.
    EXPECT_EQ(stopped.error().stage, Error::Stage::aborted);
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.bytes, 0u);

    Recorder taken;
    auto streamed = client.send(get(peer.url("/video")), taken);
    ASSERT_TRUE(streamed);
    EXPECT_EQ(taken.bytes, 300000u);
    // The body went to the sink alone. The returned response still carries the headers, and they
    // can be looked up in lower case.
    EXPECT_TRUE(streamed->body.empty());
    EXPECT_FALSE(taken.data_before_head);
    EXPECT_EQ(streamed->header("content-type"), "video/mp4");
}

TEST(HttpClient, CopiesShareOneConnectionPool) {
    orvix_test::LoopbackServer peer;
    std::mutex mutex;
    // Each new connection would normally come from another client port, so the number of distinct
    // ports shows how many connections were opened.
    std::set<int> remote_ports;
    peer.server().Get("/p", [&](const httplib::Request& req, httplib::Response& res) {
        // The handler runs on the server's threads, so the set is guarded.
        std::lock_guard lock(mutex);
        remote_ports.insert(req.remote_port);
        res.set_content("{}", "application/json");
    });
    Client client;
    for (int i = 0; i < 50; ++i) {
        // Each copy is gone before the next is made, so the open connection has to live in
        // something the copies share with client and must survive their destruction.
        Client copy = client;  // a command's copy of the state's client
        ASSERT_TRUE(copy.send(get(peer.url("/p"))));
    }
    EXPECT_EQ(remote_ports.size(), 1u);
}

TEST(HttpClient, ReasonPhrases) {
    // A status without a known phrase keeps its number and gets a fixed text in place of the
    // phrase, so the result is never a bare number.
    const std::pair<int, const char*> cases[] = {
        {200, "200 OK"}, {401, "401 Unauthorized"}, {404, "404 Not Found"}, {429, "429 Too Many Requests"},
        {502, "502 Bad Gateway"}, {524, "524 <unknown status code>"}, {299, "299 <unknown status code>"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(orvix_lib::net::status_text(status), text);
}

}  // namespace
