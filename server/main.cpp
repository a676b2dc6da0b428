// orvix-service: the product web service (accounts, credits, checkout, files, generation and
// upscale jobs, error reports, releases), run locally for development and end-to-end tests.
#include <fmt/core.h>
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "host_names.hpp"
#include "http_server.hpp"
#include "linux/listen_socket.hpp"
#include "options.hpp"
#include "service.hpp"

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
    // Bodies, frames and their JSON run to megabytes: each such block gets pages of its own, which go
    // back to the system when it is freed, instead of staying in the heap of the thread that used it.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);

    // Signals are taken by the main thread once everything runs; every other thread blocks them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    auto listener = listen_on(options->host, options->port);
    if (!listener) {
        fmt::print(stderr, "orvix-service: cannot listen on {}:{}: {}\n", options->host, options->port,
                   listener.error());
        return 1;
    }
    const int port = listener->port;
    const std::string public_url =
        options->public_url.empty() ? fmt::format("http://{}:{}", options->host, port) : options->public_url;

    auto service = Service::open(*options, public_url);
    if (!service) {
        fmt::print(stderr, "orvix-service: {}\n", service.error());
        return 1;
    }
    Router router;
    (*service)->install(router);
    router.set_host_names(HostNames(options->host, port, public_url));

    ServerLimits limits;
    limits.max_connections = options->max_connections;
    limits.max_connections_per_address = options->max_connections_per_address;
    // Room for every connection, the database, stored files being sent and renders' pipes.
    constexpr unsigned spare_files = 256;
    const auto files = raise_open_file_limit(limits.max_connections + spare_files);
    if (files < limits.max_connections + spare_files) {
        limits.max_connections = static_cast<unsigned>(files > 2 * spare_files ? files - spare_files : files / 2);
        fmt::print(stderr, "orvix-service: the open-file limit allows {} connections at once\n", limits.max_connections);
    }
    auto server = HttpServer::start(std::move(*listener), router, limits);
    if (!server) {
        fmt::print(stderr, "orvix-service: {}\n", server.error());
        return 1;
    }
    (*service)->start_jobs();

    fmt::print("orvix-service listening on http://{}:{} (public URL {}, data in {})\n", options->host, port, public_url,
               options->data_dir.string());
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    (*server)->stop();
    if (!(*service)->stop_jobs()) {
        // A render cannot be finished from here; its job is queued again at the next start.
        (*service)->abandon_renders();
        fmt::print("orvix-service: leaving a render unfinished; it runs again at the next start\n");
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
