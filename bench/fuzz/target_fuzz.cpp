// A request target and a Host value, as a client may send them, through what the service decides
// from them before any route runs: the path and site of the target, the Host check, the route.
// Input: one byte that picks the service, then the target, a newline, and the Host value (no
// newline: no Host field).
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "own_names.hpp"
#include "request_head.hpp"
#include "route_table.hpp"

using namespace orvix_service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const fuzz::Service& service = fuzz::services[data[0] % std::size(fuzz::services)];
    static const Router routers[] = {fuzz::route_table(fuzz::services[0]), fuzz::route_table(fuzz::services[1])};
    const Router& router = routers[data[0] % std::size(fuzz::services)];
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto newline = input.find('\n');
    const std::string_view target = input.substr(0, newline);

    const auto read = read_target(target);
    if (!read) {
        assert(read.error().status == 400);
        return 0;
    }
    Request req;
    req.method = "GET";
    req.path = read->path;
    req.site = read->site;
    if (newline != std::string_view::npos) req.headers.emplace_back("Host", std::string(input.substr(newline + 1)));
    fuzz::check_request(service, router, target, req);
    return 0;
}
