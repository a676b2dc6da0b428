// Sign-in by e-mail link and the user record.
#include "http_reply.hpp"
#include "json_body.hpp"
#include "service.hpp"

namespace orvix_service {

// Registers the three sign-in routes: one requests a link, one exchanges its token for a session
// token and the user, and one returns the user behind an Authorization header. The handlers
// capture this, so the service must outlive the router's use of them. Each stops at its first
// failure and replies with that step's error, so the account calls run only on input that parsed.
void Service::add_account_routes(Router& router) {
    // A sign-in link goes out through a mail server, which may be slow to answer.
    RouteRules mailing = json_route;
    // Set on a copy, since json_route is a shared constant; the verify route below keeps the
    // non-blocking rules.
    mailing.blocking = true;
    router.post("/auth/login", [this](const Request& req, Response& res) {
        auto body = parse_object(req.body);
        if (!body) return reply_failure(res, body.error());
        auto email = string_member(*body, "email");
        if (!email) return reply_failure(res, email.error());
        if (auto sent = accounts_.request_link(*email, req.remote_addr); !sent) return reply_failure(res, sent.error());
        reply_json(res, 200, {{"sent", true}});
    }, mailing);

    router.post("/auth/verify", [this](const Request& req, Response& res) {
        auto body = parse_object(req.body);
        if (!body) return reply_failure(res, body.error());
        auto token = string_member(*body, "token");
        if (!token) return reply_failure(res, token.error());
        auto signed_in = accounts_.verify(*token, req.remote_addr);
        if (!signed_in) return reply_failure(res, signed_in.error());
        reply_json(res, 200, {{"token", signed_in->token}, {"user", user_json(signed_in->user)}});
    }, json_route);

    router.get("/auth/me", [this](const Request& req, Response& res) {
        // A missing header is not checked here; authenticate() decides what its value means.
        auto user = accounts_.authenticate(req.get_header_value("Authorization"));
        if (!user) return reply_failure(res, user.error());
        reply_json(res, 200, user_json(*user));
    });
}

}  // namespace orvix_service
