// The local web service's sign-in: outbox links, bearer tokens, their lifetimes and bad input.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/service_process.hpp"

using nlohmann::json;
using orvix_test::bearer;
using orvix_test::expect_refusal;
using orvix_test::post_json;
using orvix_test::ServiceProcess;


// Drives the sign-in of the real service over HTTP. An address posted to the login route yields a
// mailed link token, the verify route trades that token for a bearer token and a user record, and
// the bearer token then opens the account and credit routes. Each test starts a service of its
// own, so accounts and link counts do not carry over from one test to the next. Malformed bodies
// are answered with 400, tokens that do not hold with 401, and exceeded limits with 429.
TEST(ServiceAccounts, SignInFromTheOutboxLinkGivesTheUserRecordAndFreeCredits) {
    ServiceProcess service;
    const std::string token = service.request_link_token("  Ann@Example.COM ");
    // A base64url character carries 6 bits: 21 of them hold 126 bits, so 128 bits take 22.
    EXPECT_GE(token.size(), 22u);  // at least 128 random bits in base64url

    auto verified = post_json(service, "/auth/verify", json{{"token", token}}.dump());
    ASSERT_TRUE(verified);
    ASSERT_EQ(verified->status, 200) << verified->body;
    const auto reply = json::parse(verified->body);
    const std::string bearer_token = reply.at("token");
    // The address was sent with blanks around it and capitals in it, and comes back trimmed and in
    // lower case.
    EXPECT_EQ(reply.at("user").at("email"), "ann@example.com");
    EXPECT_EQ(reply.at("user").at("credits"), 5);
    EXPECT_TRUE(reply.at("user").at("id").is_number_integer());

    auto me = service.client().Get("/auth/me", bearer(bearer_token));
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200);
    // The whole record is compared, so the account route must answer the same members as the
    // sign-in did, no more and no fewer.
    EXPECT_EQ(json::parse(me->body), reply.at("user"));
    auto credits = service.client().Get("/credits", bearer(bearer_token));
    ASSERT_TRUE(credits);
    EXPECT_EQ(json::parse(credits->body), (json{{"credits", 5}}));

    // Signing in again finds the same account and grants no second gift; both tokens work.
    const std::string second = service.sign_in("ann@example.com");
    EXPECT_NE(second, bearer_token);
    auto again = service.client().Get("/auth/me", bearer(second));
    ASSERT_TRUE(again);
    // Equality with the first reply covers both the id and the credits: a second account would
    // differ in its id, and a second gift would show 10 credits instead of 5.
    EXPECT_EQ(json::parse(again->body), reply.at("user"));
    EXPECT_EQ(service.client().Get("/auth/me", bearer(bearer_token))->status, 200);
}

TEST(ServiceAccounts, ALinkWorksOnceAndNeverForAnotherToken) {
    ServiceProcess service;
    const std::string token = service.request_link_token("bob@example.com");
    EXPECT_EQ(post_json(service, "/auth/verify", json{{"token", token}}.dump())->status, 200);
    // The same body succeeded a line earlier, so only the fact that the token has been used can
    // refuse it now.
    expect_refusal(post_json(service, "/auth/verify", json{{"token", token}}.dump()), 401);
    expect_refusal(post_json(service, "/auth/verify", json{{"token", token + "x"}}.dump()), 401);
    // An empty token is still a string, so the body counts as well formed and the answer is 401. A
    // missing or non-string token gets 400 instead, as in VerifyRefusesBadBodies.
    expect_refusal(post_json(service, "/auth/verify", json{{"token", ""}}.dump()), 401);
}

TEST(ServiceAccounts, AnExpiredLinkIsRefused) {
    // With a lifetime of zero the link has expired by the time it is verified, so the test needs
    // no waiting.
    ServiceProcess service({"--link-ttl", "0"});
    const std::string token = service.request_link_token("late@example.com");
    expect_refusal(post_json(service, "/auth/verify", json{{"token", token}}.dump()), 401);
}

TEST(ServiceAccounts, MissingUnknownOrExpiredBearerIsUnauthorized) {
    ServiceProcess service;
    // The sessions of this second service end as soon as they begin. Signing in still hands out a
    // token, which gives the table a bearer that was once issued but is no longer good.
    ServiceProcess expiring({"--session-ttl", "0"});
    const std::string expired = expiring.sign_in("old@example.com");
    const std::string valid = service.sign_in("ok@example.com");

    struct Case {
        const char* name;
        // Each case names the service it talks to, since the expired token was issued by the
        // second one.
        ServiceProcess* service;
        httplib::Headers headers;
    };
    const Case cases[] = {
        {"no header", &service, {}},
        {"empty bearer", &service, {{"Authorization", "Bearer "}}},
        {"unknown token", &service, bearer("not-a-token")},
        {"other scheme", &service, {{"Authorization", "Basic " + valid}}},
        {"token without scheme", &service, {{"Authorization", valid}}},
        {"expired session", &expiring, bearer(expired)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = c.service->client();
        std::vector<httplib::Result> replies;
        replies.push_back(client.Get("/auth/me", c.headers));
        replies.push_back(client.Get("/credits", c.headers));
        // The pack is one the service sells, so the missing sign-in is what refuses this request
        // and not its body.
        replies.push_back(client.Post("/credits/checkout", c.headers, R"({"pack":"pro"})", "application/json"));
        replies.push_back(client.Post("/upload-frame", c.headers, R"({"frame_base64":""})", "application/json"));
        for (const auto& res : replies) {
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 401);
            // The same text is expected for every case, so the reply does not tell a missing token
            // from an unknown or expired one.
            EXPECT_EQ(json::parse(res->body), (json{{"error", "Unauthorized"}}));
        }
    }
    // The scheme name matches in any letter case. This also shows that the valid token is good, so
    // the "other scheme" and "token without scheme" cases were refused for the form of their
    // header.
    EXPECT_EQ(service.client().Get("/credits", {{"Authorization", "bearer " + valid}})->status, 200);
}

TEST(ServiceAccounts, LoginRefusesBadBodiesAndImplausibleAddresses) {
    ServiceProcess service;
    // 250 letters and the 12 characters of "@example.com" make 262. The address is well formed
    // otherwise, so its length is what gets it refused.
    const std::string long_address = std::string(250, 'a') + "@example.com";
    // The first five bodies have the wrong shape, and the rest carry a string that is not a
    // plausible address. In the raw strings \r\n stays a JSON escape, so the service sees a real
    // line break once it has parsed the body.
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "{\"email\":"},
        {"an array", R"(["a@example.com"])"},
        {"no email", "{}"},
        {"email is a number", R"({"email":5})"},
        {"email is null", R"({"email":null})"},
        {"empty", R"({"email":""})"},
        {"blank", R"({"email":"   "})"},
        {"no at", R"({"email":"example.com"})"},
        {"two ats", R"({"email":"a@b@example.com"})"},
        {"no dot in domain", R"({"email":"a@localhost"})"},
        {"space inside", R"({"email":"a b@example.com"})"},
        {"angle brackets", R"({"email":"<a>@example.com"})"},
        {"line break", R"({"email":"a@example.com\r\nBcc: x@example.com"})"},
        {"dash label", R"({"email":"a@-example.com"})"},
        {"empty label", R"({"email":"a@example..com"})"},
        {"too long", json{{"email", long_address}}.dump()},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        expect_refusal(post_json(service, "/auth/login", body), 400);
    }
    // An address has to be refused before any mail is written for it.
    EXPECT_TRUE(std::filesystem::is_empty(service.data_dir() / "outbox"));
}

TEST(ServiceAccounts, AtMostFiveLinksPerAddressPerWindow) {
    ServiceProcess service;
    // None of these links is used: the limit counts the links asked for, not the sign-ins.
    for (int i = 0; i < 5; ++i) service.request_link_token("busy@example.com");
    // The address counts after trimming and lower-casing.
    expect_refusal(post_json(service, "/auth/login", R"({"email":" BUSY@example.com"})"), 429);
    // Another address from the same client still gets its link, so the refusal above belongs to
    // the address.
    EXPECT_EQ(post_json(service, "/auth/login", R"({"email":"calm@example.com"})")->status, 200);
}

TEST(ServiceAccounts, OneClientGetsFewNewAccountsAndLinksWhateverTheAddresses) {
    ServiceProcess service;
    // name+1@, name+2@, ...: each a new address, all from one client.
    auto address = [](int i) { return "minter+" + std::to_string(i) + "@example.com"; };
    std::vector<std::string> tokens;
    // Each sign-in takes one link and makes one account, which uses up the five new accounts that
    // a client may have.
    for (int i = 1; i <= 5; ++i) tokens.push_back(service.sign_in(address(i)));

    // The link itself is still mailed. The limit on new accounts takes effect when the link is
    // verified, as that is when the account would be made.
    const std::string sixth = service.request_link_token(address(6));
    expect_refusal(post_json(service, "/auth/verify", json{{"token", sixth}}.dump()), 429);
    // The second try gets 429 again and not the 401 of a used link, so a refusal for the limit
    // does not use up the link.
    expect_refusal(post_json(service, "/auth/verify", json{{"token", sixth}}.dump()), 429);
    // Accounts that exist still sign in, and their balances are untouched.
    const std::string again = service.sign_in(address(1));
    EXPECT_EQ(json::parse(service.client().Get("/credits", bearer(again))->body).at("credits"), 5);

    // Seven links so far; thirteen more, then every further one is refused and mails nothing.
    for (int i = 7; i <= 19; ++i) service.request_link_token(address(i));
    const auto outbox = service.data_dir() / "outbox";
    // Counted after the twentieth link: five sign-ins, the sixth address, the repeated sign-in and
    // the thirteen from this loop. The refused logins below must leave the number as it is.
    const auto mails = std::distance(std::filesystem::directory_iterator(outbox), std::filesystem::directory_iterator());
    for (int i = 20; i <= 22; ++i) {
        SCOPED_TRACE(address(i));
        expect_refusal(post_json(service, "/auth/login", json{{"email", address(i)}}.dump()), 429);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outbox), std::filesystem::directory_iterator()), mails);
}

TEST(ServiceAccounts, VerifyRefusesBadBodies) {
    ServiceProcess service;
    // These fail before any token is looked up: text that does not parse, values that are not
    // objects, and a token that is missing or not a string.
    for (const char* body : {"", "nonsense", "[]", "{}", R"({"token":7})", R"({"token":null})"}) {
        SCOPED_TRACE(body);
        expect_refusal(post_json(service, "/auth/verify", body), 400);
    }
}
