// The balance and checkout: which replies are successes and which error text each failure gives.
#include <gtest/gtest.h>

#include "support/service_peer.hpp"

namespace {

using namespace orvix_test;

// Neither the status nor an error member makes this command fail, so {"error":"Unauthorized"} at
// 401 arrives as a result and the caller has to look for the credits itself. Only a body that does
// not parse is an error, and that includes the empty one at 204.
TEST(ServiceCredits, TheBalancePassesOnAnyJsonReply) {
    ServicePeer peer;
    expect_replies(peer, "server_get_credits", {{"authToken", "tok"}},
                   {
                       {"balance", 200, R"({"credits":12.5})", ok(R"({"credits":12.5})")},
                       {"error string at 401", 401, R"({"error":"Unauthorized"})", ok(R"({"error":"Unauthorized"})")},
                       {"bare number at 500", 500, "7", ok("7")},
                       {"HTML page at 502", 502, kHtmlPage, error_starting("Failed to parse response: "),
                        "text/html"},
                       {"empty body", 204, "", error_starting("Failed to parse response: ")},
                   });
}

// An error string fails the checkout at any status, and nothing else in valid JSON does. A reply
// without a checkout URL still resolves, as does {"error":null} at 400, so the caller must check
// that the URL is there before opening it.
TEST(ServiceCredits, CheckoutFailsOnlyOnAStringErrorMember) {
    ServicePeer peer;
    expect_replies(
        peer, "server_create_checkout", {{"authToken", "tok"}, {"pack", "starter"}},
        {
            {"checkout page", 200, R"({"checkout_url":"https://pay.example/s/1"})",
             ok(R"({"checkout_url":"https://pay.example/s/1"})")},
            {"no url is still a success", 200, R"({"id":"s1"})", ok(R"({"id":"s1"})")},
            {"error string at 200", 200, R"({"error":"Unknown pack"})", error("Unknown pack")},
            {"no error member at 400", 400, R"({"checkout_url":"https://pay.example/s/2"})",
             ok(R"({"checkout_url":"https://pay.example/s/2"})")},
            {"error null at 400", 400, R"({"error":null})", ok(R"({"error":null})")},
            {"not JSON", 200, "checkout_url=https://pay.example", error_starting("Failed to parse response: "),
             "text/plain"},
        });
}

}  // namespace
