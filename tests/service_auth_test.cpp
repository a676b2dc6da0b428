// Sign-in and the user record: which replies are successes and which error text each failure gives.
#include <gtest/gtest.h>

#include "support/service_peer.hpp"

namespace {

using namespace orvix_test;

// The status plays no part in a login: {} at 429 is a success, while an error string at 200 is a
// failure. Only a string in the error member counts, even an empty one; a number, null, object or
// array there is passed on as the result. A body that is not JSON fails with the parse message.
TEST(ServiceAuth, LoginFailsOnlyOnAStringErrorMember) {
    ServicePeer peer;
    // A row gives its name, the status and body the peer replies with, the expected outcome and
    // sometimes a content type. Parse failures are matched by their opening words only, as the
    // parser's own detail follows. The UTF-16 row states its length of 6 because the body holds
    // zero bytes, and a plain literal would be cut at the first.
    expect_replies(peer, "server_login", {{"email", "a@b.c"}},
                   {
                       {"empty object at 429", 429, "{}", ok("{}")},
                       {"sent", 200, R"({"sent":true})", ok(R"({"sent":true})")},
                       {"error string at 200", 200, R"({"error":"Too many sign-in attempts"})",
                        error("Too many sign-in attempts")},
                       {"empty error string", 400, R"({"error":""})", error("")},
                       {"error number at 500", 500, R"({"error":42})", ok(R"({"error":42})")},
                       {"error null", 500, R"({"error":null})", ok(R"({"error":null})")},
                       {"error object", 500, R"({"error":{"message":"x"}})", ok(R"({"error":{"message":"x"}})")},
                       {"error array", 500, R"({"error":["x"]})", ok(R"({"error":["x"]})")},
                       {"a bare string", 500, R"("Unauthorized")", ok(R"("Unauthorized")")},
                       {"another member name", 500, R"({"message":"nope"})", ok(R"({"message":"nope"})")},
                       {"HTML page at 502", 502, kHtmlPage, error_starting("Failed to parse login response: "),
                        "text/html"},
                       {"empty body", 200, "", error_starting("Failed to parse login response: ")},
                       {"UTF-16 with its mark", 200, std::string("\xFF\xFE{\0}\0", 6),
                        error_starting("Failed to parse login response: ")},
                   });
}

// Here the status decides, unlike in login: 299 succeeds and 300 does not, and an error member at
// 200 is ignored. Outside 200 to 299 the error string is the failure text, and when there is none,
// or the body is no object, the fixed text is used. Parsing comes first, so an HTML page at 502
// reports the parse failure and not "Verification failed".
TEST(ServiceAuth, VerifySucceedsOnAnySuccessStatus) {
    ServicePeer peer;
    expect_replies(
        peer, "server_verify", {{"token", "link-token"}},
        {
            {"empty object", 200, "{}", ok("{}")},
            {"token and user", 200, R"({"token":"t","user":{"credits":3,"email":"a@b.c","id":"u1"}})",
             ok(R"({"token":"t","user":{"credits":3,"email":"a@b.c","id":"u1"}})")},
            {"error member ignored at 200", 200, R"({"error":"x","token":"t"})", ok(R"({"error":"x","token":"t"})")},
            {"201 and 299", 299, R"([1])", ok("[1]")},
            {"error string at 400", 400, R"({"error":"Link expired"})", error("Link expired")},
            {"empty error string", 400, R"({"error":""})", error("")},
            {"error null at 401", 401, R"({"error":null})", error("Verification failed")},
            {"no error member", 401, R"({"token":"t"})", error("Verification failed")},
            {"no object at 400", 400, R"(["error"])", error("Verification failed")},
            {"not a redirect at 300", 300, R"({"token":"t"})", error("Verification failed")},
            {"HTML page at 502", 502, kHtmlPage, error_starting("Failed to parse verify response: "), "text/html"},
            {"HTML page at 200", 200, kHtmlPage, error_starting("Failed to parse verify response: "), "text/html"},
            {"trailing text", 200, "{} x", error_starting("Failed to parse verify response: ")},
        });
}

// Follows the login rule: a 401 without an error string still resolves with the body, and an error
// string at 200 still fails. Callers therefore cannot take a resolved call as proof of a success
// status. The plain text at 524 gets the ordinary parse message, with no special wording for error
// pages.
TEST(ServiceAuth, TheUserRecordFailsOnlyOnAStringErrorMember) {
    ServicePeer peer;
    expect_replies(peer, "server_get_me", {{"authToken", "tok"}},
                   {
                       {"record", 200, R"({"credits":12,"email":"a@b.c","id":"u1","plan":{"name":"pro"}})",
                        ok(R"({"credits":12,"email":"a@b.c","id":"u1","plan":{"name":"pro"}})")},
                       {"Unauthorized at 401", 401, R"({"error":"Unauthorized"})", error("Unauthorized")},
                       {"error string at 200", 200, R"({"error":"Account locked"})", error("Account locked")},
                       {"no error member at 401", 401, R"({"id":"u1"})", ok(R"({"id":"u1"})")},
                       {"HTML page", 503, kHtmlPage, error_starting("Failed to parse response: "), "text/html"},
                       {"error-code text", 524, "error code: 524", error_starting("Failed to parse response: "),
                        "text/plain"},
                   });
}

}  // namespace
