// The balance, opening a checkout, and the checkout page that settles it.
#include "checkout_page.hpp"
#include "http_reply.hpp"
#include "json_body.hpp"
#include "service.hpp"

namespace orvix_service {

namespace {

// Both links use the application's own URL scheme, so following one leaves the web page for the
// application. Failed and unknown checkouts also get cancelled_link, so it means "not paid" rather
// than strictly "cancelled".
constexpr const char* paid_link = "orvix://payment/payment-success";
constexpr const char* cancelled_link = "orvix://payment/payment-cancel";
// The captured `{id}` is read as req.matches[1] in each of the three routes.
constexpr const char* checkout_path = "/checkout/{id}";
constexpr const char* pay_path = "/checkout/{id}/pay";
constexpr const char* cancel_path = "/checkout/{id}/cancel";

void reply_page(Response& res, int status, const std::string& html) {
    res.status = status;
    // The same checkout URL answers differently as the state changes; a stored copy could still
    // offer payment for a settled checkout.
    res.set_header("Cache-Control", "no-store");
    res.set_content(html, "text/html; charset=utf-8");
}

void reply_notice(Response& res, int status, std::string_view title, std::string_view text,
                  const char* link) {
    reply_page(res, status, notice_page(title, text, link));
}

// Where the browser goes after a settled checkout: back into the application.
void return_to_app(Response& res, CheckoutState state) {
    // Every state but paid is answered as a cancellation, so callers must have ruled out pending
    // first.
    const bool paid = state == CheckoutState::paid;
    const char* link = paid ? paid_link : cancelled_link;
    // A 303 makes the browser follow Location with a GET instead of repeating the POST. The notice
    // is the body for a browser that does not follow the link by itself, and it is given the same
    // link.
    reply_notice(res, 303, paid ? "Payment received" : "Checkout cancelled",
                 paid ? "Your credits have been added." : "Nothing was charged.", link);
    res.set_header("Location", link);
}

}  // namespace

void Service::add_credit_routes(Router& router) {
    // A Pay asks the payment processor, and a Pay or Cancel may wait for another Pay's outcome.
    RouteRules settling;
    settling.blocking = true;

    router.get("/credits", [this](const Request& req, Response& res) {
        auto user = accounts_.authenticate(req.get_header_value("Authorization"));
        if (!user) return reply_failure(res, user.error());
        // The balance comes from the user record that authentication just returned, so no further
        // lookup is made.
        reply_json(res, 200, {{"credits", user->credits}});
    });

    router.post("/credits/checkout", [this](const Request& req, Response& res) {
        auto user = accounts_.authenticate(req.get_header_value("Authorization"));
        if (!user) return reply_failure(res, user.error());
        auto body = parse_object(req.body);
        if (!body) return reply_failure(res, body.error());
        auto pack = string_member(*body, "pack");
        if (!pack) return reply_failure(res, pack.error());
        auto id = checkouts_.open(*user, *pack);
        if (!id) return reply_failure(res, id.error());
        // The database holds only a digest of the id, so this URL is what carries the id to the
        // browser. The checkout routes below ask for no bearer token: knowing the id is enough to
        // view, pay or cancel.
        reply_json(res, 200, {{"checkout_url", public_url_ + "/checkout/" + *id}});
    }, json_route);

    router.get(checkout_path, [this](const Request& req, Response& res) {
        auto checkout = checkouts_.find(req.matches[1].str());
        if (!checkout) return reply_notice(res, checkout.error().status, "Checkout", checkout.error().message, cancelled_link);
        // Every case returns and there is no default, so a new state needs its own case or the
        // handler ends without filling in the reply.
        switch (checkout->state) {
            case CheckoutState::pending:
                return reply_page(res, 200, checkout_page(*checkout->pack, "/checkout/" + req.matches[1].str()));
            case CheckoutState::paid:
                return reply_notice(res, 200, "Already paid", "This checkout has been paid.", paid_link);
            case CheckoutState::cancelled:
                return reply_notice(res, 200, "Checkout cancelled", "This checkout was cancelled.", cancelled_link);
        }
    });

    // State changes ride only on POST: a link preview or a reload of the page never pays.
    router.post(pay_path, [this](const Request& req, Response& res) {
        auto state = checkouts_.pay(req.matches[1].str());
        if (!state) return reply_notice(res, state.error().status, "Payment failed", state.error().message, cancelled_link);
        // Here the call itself succeeded but the checkout was already cancelled, so the answer is
        // a 409 page and not the redirect.
        if (*state == CheckoutState::cancelled)
            return reply_notice(res, 409, "Checkout cancelled", "This checkout was cancelled; nothing was charged.",
                                cancelled_link);
        return_to_app(res, *state);
    }, settling);

    router.post(cancel_path, [this](const Request& req, Response& res) {
        auto state = checkouts_.cancel(req.matches[1].str());
        if (!state) return reply_notice(res, state.error().status, "Checkout", state.error().message, cancelled_link);
        // The mirror of the check in Pay: cancelling a paid checkout changes nothing, and the page
        // links back with paid_link because the payment stands.
        if (*state == CheckoutState::paid)
            return reply_notice(res, 409, "Already paid", "This checkout has already been paid.", paid_link);
        return_to_app(res, *state);
    }, settling);
}

}  // namespace orvix_service
