#pragma once

#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/temp_dir.hpp"

namespace orvix_test {

// The built orvix-service running as a child on a free loopback port with a fresh data folder,
// stopped (SIGTERM, then waited for) at the end of the test. The child inherits the test's
// environment as it is at start.
class ServiceProcess {
public:
    explicit ServiceProcess(std::vector<std::string> extra_args = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    const std::string& url() const { return url_; }
    std::filesystem::path data_dir() const { return dir_ / "data"; }
    // A fresh client for this service (one per thread).
    httplib::Client client() const;

    // Asks for a sign-in link and answers the token of the one mail that it put in the outbox.
    std::string request_link_token(const std::string& email);
    // Signs in through the outbox link; answers the bearer token.
    std::string sign_in(const std::string& email);

    // Stops the service with `signal` and answers its exit status (-1 when a signal ended it).
    int stop(int signal = SIGTERM);
    // Runs it again with the same arguments and data folder, on a new port.
    void start();
    // Freezes it (SIGSTOP) and lets it go on (SIGCONT): a client's request then waits, unanswered,
    // for as long as the test needs.
    void freeze();
    void thaw();
    bool running() const { return pid_ > 0; }

private:
    TempDir dir_;
    std::vector<std::string> extra_args_;
    pid_t pid_ = -1;
    std::string url_;
};

// How the built service went when started with `args` (after "--listen 127.0.0.1:0"), writing to
// `log`: it ended at start, or it came to listen and was then stopped with SIGTERM.
struct StartEnd {
    bool ran = false;                 // it listened
    std::optional<int> exit_status;  // when it ended at start by itself
    std::string output;
};
StartEnd start_and_stop(const std::vector<std::string>& args, const std::filesystem::path& log);

// The run of characters from `allowed` that follows the first `marker` in text; empty when the
// marker is absent.
std::string text_after(const std::string& text, const std::string& marker, std::string_view allowed);

// The token of the first sign-in link (orvix://auth/auth/verify?token=...) in a mail.
std::string link_token_in(const std::string& mail);

// Bearer header for httplib requests.
httplib::Headers bearer(const std::string& token);

httplib::Result post_json(const ServiceProcess& service, const std::string& path, const std::string& body,
                          const httplib::Headers& headers = {});

// Checks that a reply is a refusal with this status whose body is {"error": "<non-empty text>"}.
void expect_refusal(const httplib::Result& res, int status);

}  // namespace orvix_test
