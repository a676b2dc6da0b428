// Error reports from the page and the update endpoint.
#include "http_reply.hpp"
#include "service.hpp"

namespace orvix_service {

namespace {

// The page runs under this origin and posts its error reports with fetch, so the browser asks
// before it sends (a JSON body is not a simple request).
constexpr const char* page_origin = "orvix-app://localhost";

void allow_page_origin(Response& res) {
    res.set_header("Access-Control-Allow-Origin", page_origin);
    res.set_header("Vary", "Origin");
}

}  // namespace

void Service::add_report_routes(Router& router) {
    router.options("/telemetry/error", [](const Request&, Response& res) {
        allow_page_origin(res);
        res.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", "Content-Type");
        res.set_header("Access-Control-Max-Age", "86400");
        res.status = 204;
    });

    router.post("/telemetry/error", [this](const Request& req, Response& res) {
        allow_page_origin(res);
        if (auto stored = telemetry_.record(req.body, req.remote_addr); !stored) return reply_failure(res, stored.error());
        res.status = 204;
    }, json_route);

    router.get("/update/{segment}/{segment}/{segment}", [this](const Request& req, Response& res) {
        auto release = releases_.newer_than(req.matches[1].str(), req.matches[2].str(), req.matches[3].str());
        if (!release) return reply_failure(res, release.error());
        if (!*release) {
            res.status = 204;
            return;
        }
        reply_json(res, 200, **release);
    });
}

}  // namespace orvix_service
