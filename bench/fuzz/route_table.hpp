#pragma once

// A router with the service's kinds of routes and names, and what must hold of any request it
// lets through or refuses for its site.
#include <cassert>
#include <string>
#include <string_view>

#include "http_message.hpp"
#include "own_names.hpp"
#include "router.hpp"

namespace fuzz {

inline orvix_service::Router route_table(const Service& service) {
    orvix_service::Router router;
    const auto none = [](const orvix_service::Request&, orvix_service::Response&) {};
    for (const char* pattern : {"/", "/credits", "/auth/me", "/files/{rest}", "/releases/{rest}",
                                "/update/{segment}/{segment}/{segment}", "/jobs/{id}/frames/{segment}"})
        router.get(pattern, none);
    router.post("/auth/login", none, orvix_service::json_route);
    router.post("/credits/checkout", none);
    // Bodies small enough that a short input goes past the limit.
    router.post("/telemetry/error", none, {.max_body = 64, .json_body = true});
    router.post("/upload-frame", none, {.max_body = 512});
    router.options("/telemetry/error", none);
    router.set_host_names(host_names(service));
    return router;
}

inline int scheme_port(std::string_view scheme) {
    if (scheme == "https") return 443;
    return scheme == "http" ? 80 : 0;
}

inline void check_request(const Service& service, const orvix_service::Router& router, std::string_view target,
                          const orvix_service::Request& req) {
    for (const char c : req.path) assert(!orvix_service::control_character(c));
    if (req.site) {
        assert(req.path.starts_with('/'));
        for (const char c : req.site->scheme) assert(!(c >= 'A' && c <= 'Z'));
    }

    const auto refusal = router.check_host(req);
    if (req.site && req.site->scheme != "http" && !(service.https && req.site->scheme == "https")) {
        assert(refusal && refusal->status == 400);
        return;
    }
    bool own = true;
    if (req.site) own = names_service(service, req.site->authority, scheme_port(req.site->scheme));
    else if (req.has_header("Host"))
        own = names_service(service, orvix_service::trim_whitespace(req.get_header_value("Host")), std::nullopt);
    // Both ways: no foreign site let in, and none of the service's own names turned away.
    assert(!refusal == own);
    if (refusal) assert(refusal->status == 421);

    const orvix_service::Route* route = router.find(req.method, req.path);
    if (!route) return;
    // Only a path as the origin form or the absolute form gives it reaches a route.
    assert(target.starts_with('/') || req.site);
    orvix_service::PathCaptures captures;
    assert(route->pattern.match(req.path, &captures));
    assert(!captures.empty() && captures.front().text == req.path);
}

}  // namespace fuzz
