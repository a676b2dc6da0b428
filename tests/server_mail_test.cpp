// Sign-in mail through an SMTP server instead of the outbox, and links opened on this machine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/service_process.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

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

namespace {

// An opener that notes the link it was given and its signal mask, then holds on until it is
// released (or a while has passed), as a desktop's opener may while the window it starts runs.
// The mask is read by the shell itself: dash blocks every signal while it forks a command, so a
// child reading the shell's mask would sometimes see that.
std::filesystem::path holding_opener(const orvix_test::TempDir& dir) {
    const auto script = dir / "opener";
    orvix_test::write_file(script, "#!/bin/sh\n"
                                   "while IFS= read -r line; do case $line in SigBlk:*)"
                                   " printf '%s\\n' \"$line\" > \"$0.mask\";; esac; done < /proc/$$/status\n"
                                   "printf '%s' \"$1\" > \"$0.link.part\" && mv \"$0.link.part\" \"$0.link\"\n"
                                   "n=0; while [ ! -e \"$0.release\" ] && [ $n -lt 200 ]; do sleep 0.1; n=$((n+1)); done\n"
                                   "touch \"$0.done\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

bool wait_for_file(const std::filesystem::path& file) {
    for (int i = 0; i < 600 && !std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::filesystem::exists(file);
}

}  // namespace

TEST(ServiceMail, ALinkOpenerOpensTheMailedLinkWithoutHoldingUpTheReply) {
    orvix_test::TempDir dir;
    const auto opener = holding_opener(dir);
    ServiceProcess service({"--link-opener", opener.string()});
    const std::string token = service.request_link_token("sam@example.com");

    // The reply came while the opener still runs, and the opener got the mailed link.
    EXPECT_FALSE(std::filesystem::exists(opener.string() + ".done"));
    ASSERT_TRUE(wait_for_file(opener.string() + ".link"));
    EXPECT_EQ(orvix_test::read_file(opener.string() + ".link"), "orvix://auth/auth/verify?token=" + token);
    // The service keeps its stop signals blocked for its own waiting thread; a window that the
    // opener starts must still end on SIGTERM.
    EXPECT_EQ(orvix_test::read_file(opener.string() + ".mask"), "SigBlk:\t0000000000000000\n");
    orvix_test::write_file(opener.string() + ".release", "");
    EXPECT_TRUE(wait_for_file(opener.string() + ".done"));
}

TEST(ServiceMail, AnOpenerThatCannotStartLeavesTheMailDelivered) {
    orvix_test::TempDir dir;
    ServiceProcess service({"--link-opener", (dir / "no-such-opener").string()});
    const std::string token = service.request_link_token("sam@example.com");
    auto verified = post_json(service, "/auth/verify", "{\"token\":\"" + token + "\"}");
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->status, 200);
}

TEST(ServiceMail, LinksAreOpenedOnlyByAServiceThatNobodyElseReaches) {
    struct Case {
        std::vector<std::string> args;
        std::string refusal;
    };
    const Case cases[] = {
        {{"--smtp-url", "smtp://127.0.0.1:25"}, "--link-opener works only with the outbox, not with --smtp-url"},
        {{"--listen", "0.0.0.0:0"}, "--link-opener needs a loopback --listen address, not 0.0.0.0"},
        {{"--listen", "192.168.1.20:0"}, "--link-opener needs a loopback --listen address, not 192.168.1.20"},
        {{"--listen", "127.0.0.1:0", "--public-url", "https://orvix.example.com"},
         "--link-opener needs a loopback --public-url, not https://orvix.example.com"},
        {{"--public-url", "http://127.0.0.1.example.com:8787"},
         "--link-opener needs a loopback --public-url, not http://127.0.0.1.example.com:8787"},
    };
    orvix_test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        std::vector<std::string> args{"--data-dir", dir.str(), "--link-opener", "xdg-open"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = orvix_lib::util::run_process(std::getenv("ORVIX_SERVICE"), args);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->exit_code, 2);
        EXPECT_EQ(run->err, c.refusal + "\n");
    }
}
