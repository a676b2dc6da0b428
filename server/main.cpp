// orvix-service: the product web service (accounts, credits, checkout, files, generation and
// upscale jobs, error reports, releases), run locally for development and end-to-end tests.
#include <fmt/core.h>
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "options.hpp"
#include "service.hpp"

namespace {

// Frames travel as base64 text inside JSON; this is the largest such body plus room for the rest.
constexpr size_t max_body_bytes = 28 * 1024 * 1024;

}  // namespace

int main(int argc, char** argv) {
    using namespace orvix_service;
    auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        const bool help = options.error() == usage_text;
        const std::string& text = options.error();
        fmt::print(help ? stdout : stderr, "{}{}", text, text.ends_with('\n') ? "" : "\n");
        return help ? 0 : 2;
    }
    // The log goes to files and pipes too; each request line must show as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // Signals are taken by one waiting thread, which stops the server cleanly.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    httplib::Server server;
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(100000);
    server.set_payload_max_length(max_body_bytes);
    // A kept-alive connection holds a worker; enough of them for many clients at once.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };

    int port = options->port;
    if (port == 0) {
        port = server.bind_to_any_port(options->host);
    } else if (!server.bind_to_port(options->host, port)) {
        port = -1;
    }
    if (port <= 0) {
        fmt::print(stderr, "orvix-service: cannot listen on {}:{}\n", options->host, options->port);
        return 1;
    }
    const std::string public_url =
        options->public_url.empty() ? fmt::format("http://{}:{}", options->host, port) : options->public_url;

    auto service = Service::open(*options, public_url);
    if (!service) {
        fmt::print(stderr, "orvix-service: {}\n", service.error());
        return 1;
    }
    (*service)->install(server);
    (*service)->start_jobs();

    std::thread stopper([&] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        server.stop();
    });
    stopper.detach();

    fmt::print("orvix-service listening on http://{}:{} (public URL {}, data in {})\n", options->host, port, public_url,
               options->data_dir.string());
    const bool clean = server.listen_after_bind();
    if (!(*service)->stop_jobs()) {
        // A render cannot be interrupted from here; its job is queued again at the next start.
        fmt::print("orvix-service: leaving a render unfinished; it runs again at the next start\n");
        std::fflush(nullptr);
        std::_Exit(clean ? 0 : 1);
    }
    return clean ? 0 : 1;
}
