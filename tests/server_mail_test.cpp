// Sign-in mail through an SMTP server instead of the outbox.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/service_process.hpp"

using orvix_test::post_json;
using orvix_test::ServiceProcess;

namespace {

// Just enough of an SMTP server on loopback to take one mail and keep what it was told.
class FakeSmtp {
public:
    FakeSmtp() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 1) != 0)
            throw std::runtime_error("cannot listen");
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeSmtp() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }

    std::string url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }
    // Everything the client sent, once the session has ended.
    std::string transcript() {
        thread_.join();
        thread_ = std::thread([] {});
        return transcript_;
    }

private:
    void serve() {
        const int peer = accept(listener_, nullptr, nullptr);
        if (peer < 0) return;
        auto say = [&](const char* line) { (void)!write(peer, line, strlen(line)); };
        say("220 fake ESMTP\r\n");
        std::string pending;
        bool in_data = false;
        char buffer[4096];
        for (ssize_t n; (n = read(peer, buffer, sizeof buffer)) > 0;) {
            transcript_.append(buffer, static_cast<size_t>(n));
            pending.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                if (in_data) {
                    if (line == ".") {
                        in_data = false;
                        say("250 queued\r\n");
                    }
                } else if (line.starts_with("DATA")) {
                    in_data = true;
                    say("354 go ahead\r\n");
                } else if (line.starts_with("QUIT")) {
                    say("221 bye\r\n");
                    close(peer);
                    return;
                } else {
                    say("250 ok\r\n");
                }
            }
        }
        close(peer);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string transcript_;
};

}  // namespace

TEST(ServiceMail, SignInLinkGoesThroughSmtpWhenConfigured) {
    FakeSmtp smtp;
    ServiceProcess service({"--smtp-url", smtp.url(), "--mail-from", "Orvix <login@orvix.test>"});
    auto res = post_json(service, "/auth/login", R"({"email":" Sam@Example.com"})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;

    const std::string sent = smtp.transcript();
    EXPECT_NE(sent.find("MAIL FROM:<login@orvix.test>"), std::string::npos) << sent;
    EXPECT_NE(sent.find("RCPT TO:<sam@example.com>"), std::string::npos) << sent;
    const std::string link_token = orvix_test::link_token_in(sent);
    ASSERT_FALSE(link_token.empty()) << sent;
    EXPECT_TRUE(std::filesystem::is_empty(service.data_dir() / "outbox"));

    auto verified = post_json(service, "/auth/verify", "{\"token\":\"" + link_token + "\"}");
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->status, 200);
}

TEST(ServiceMail, AnUnreachableMailServerFailsTheLoginAndSpendsNoLink) {
    // A port that was free a moment ago: nothing listens there.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), length), 0);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);

    ServiceProcess service({"--smtp-url", "smtp://127.0.0.1:" + std::to_string(ntohs(address.sin_port))});
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // 502 every time: undelivered links do not count against the address's limit.
        orvix_test::expect_refusal(post_json(service, "/auth/login", R"({"email":"sam@example.com"})"), 502);
    }
}
