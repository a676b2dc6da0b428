// The application's own service commands, run through the dispatcher against the real local service.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "support/harness.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"
#include "util/encoding.hpp"

using nlohmann::json;
using orvix_lib::Settings;
using orvix_lib::util::base64_encode;
using orvix_test::Harness;
using orvix_test::post_json;
using orvix_test::ServiceProcess;

namespace {

// Runs the application's service commands through the dispatcher against a real local service,
// with the base URL setting pointed at it. A test signs in by picking the link token out of the
// mail that its login added to the outbox, then passes the resulting bearer token to the later
// commands. What a browser would do, paying on the checkout page and fetching an uploaded file,
// goes to the service directly over HTTP. Refusals are held against the service's own wording, and
// the credit balance is read again after the steps that could change it.
Settings pointed_at(const ServiceProcess& service) {
    Settings s = Settings::builtin();
    if (!s.set("SERVICE_BASE_URL", service.url())) throw std::runtime_error("SERVICE_BASE_URL refused");
    return s;
}

std::set<std::filesystem::path> mails(const std::filesystem::path& outbox) {
    std::set<std::filesystem::path> files;
    // Iterating over a directory that does not exist would throw, so a missing outbox counts as
    // one without mails.
    if (!std::filesystem::exists(outbox)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(outbox))
        if (entry.path().extension() == ".eml") files.insert(entry.path());
    return files;
}

// The link token of the one mail that appeared since `before`; empty when there is not exactly one.
std::string new_link_token(const ServiceProcess& service, const std::set<std::filesystem::path>& before) {
    std::vector<std::filesystem::path> added;
    for (const auto& file : mails(service.data_dir() / "outbox"))
        if (!before.count(file)) added.push_back(file);
    // With no new mail, or with several, there is no telling which link belongs to the login. The
    // caller checks for the empty string.
    if (added.size() != 1) return {};
    return orvix_test::link_token_in(orvix_test::read_file(added.front()));
}

// Answers -1 when the command is rejected or its answer has no credits, a value that none of the
// expected balances can equal.
std::int64_t balance(Harness& app, const std::string& token) {
    const auto answer = app.call("server_get_credits", json{{"authToken", token}});
    if (!answer.resolved || !answer.json().contains("credits")) return -1;
    return answer.json().at("credits").get<std::int64_t>();
}

// What the service itself answers as `error` for a request, to hold the client's rejection against.
std::string service_error(const ServiceProcess& service, const std::string& path, const json& body,
                          const httplib::Headers& headers = {}) {
    auto res = post_json(service, path, body.dump(), headers);
    if (!res) return "<no reply>";
    return json::parse(res->body).value("error", "<no error member>");
}

}  // namespace

TEST(ServiceClientRoad, SignInBuyAndUploadThroughTheCommands) {
    ServiceProcess service;
    Harness app(pointed_at(service));

    // Must be taken before the login, because the new mail is found by comparing the outbox with
    // this set.
    const auto before = mails(service.data_dir() / "outbox");
    const auto login = app.call("server_login", json{{"email", "  Road@Example.com "}});
    ASSERT_TRUE(login.resolved) << login.text;
    const std::string link_token = new_link_token(service, before);
    ASSERT_FALSE(link_token.empty());

    const auto verified = app.call("server_verify", json{{"token", link_token}});
    ASSERT_TRUE(verified.resolved) << verified.text;
    const json session = verified.json();
    const std::string token = session.at("token");
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(session.at("user").at("email"), "road@example.com");
    EXPECT_EQ(session.at("user").at("credits"), 5);
    const auto reused = app.call("server_verify", json{{"token", link_token}});
    EXPECT_FALSE(reused.resolved) << "a sign-in link works once";

    const auto me = app.call("server_get_me", json{{"authToken", token}});
    ASSERT_TRUE(me.resolved) << me.text;
    EXPECT_EQ(me.json(), session.at("user"));
    EXPECT_EQ(balance(app, token), 5);

    const auto checkout = app.call("server_create_checkout", json{{"authToken", token}, {"pack", "creator"}});
    ASSERT_TRUE(checkout.resolved) << checkout.text;
    const std::string checkout_url = checkout.json().at("checkout_url");
    ASSERT_TRUE(checkout_url.starts_with(service.url() + "/checkout/")) << checkout_url;
    // Leaves the path alone, "/checkout/" and what follows, since the client is already bound to
    // the service's address.
    const std::string page = checkout_url.substr(service.url().size());
    EXPECT_EQ(balance(app, token), 5) << "opening a checkout credits nothing";
    // A repeated Pay gets the same redirect as the first but adds nothing: the balance is 5 + 12 =
    // 17 after both, not 29.
    for (int click = 0; click < 2; ++click) {
        SCOPED_TRACE(click == 0 ? "first Pay" : "repeated Pay");
        auto paid = service.client().Post(page + "/pay", "", "application/x-www-form-urlencoded");
        ASSERT_TRUE(paid);
        EXPECT_EQ(paid->status, 303);
        EXPECT_EQ(paid->get_header_value("Location"), "orvix://payment/payment-success");
        EXPECT_EQ(balance(app, token), 5 + 12);
    }
    // The user record has to show the purchase too, not just the credits command.
    EXPECT_EQ(app.call("server_get_me", json{{"authToken", token}}).json().at("credits"), 5 + 12);

    // The header of a 16x16 frame: the service reads no further.
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10", 24) + "a tiny frame";
    // The frame goes in as a data URL. Its bytes hold zeros, which is why the string above is
    // built with an explicit length of 24: the 8-byte signature, then 4 bytes each for the chunk
    // length, the chunk name, the width and the height.
    const auto uploaded = app.call("server_upload_frame",
                                   json{{"authToken", token}, {"frameBase64", "data:image/png;base64," +
                                                                                  base64_encode(png)}});
    ASSERT_TRUE(uploaded.resolved) << uploaded.text;
    // The answer is a bare JSON string, unlike the checkout, which answers an object.
    const std::string url = uploaded.json().get<std::string>();
    ASSERT_TRUE(url.starts_with(service.url() + "/files/")) << url;
    auto fetched = service.client().Get(url.substr(service.url().size()));
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->status, 200);
    // All 36 bytes must come back unchanged, the zeros and the 12 characters after the header
    // included. The request carries no bearer token.
    EXPECT_EQ(fetched->body, png);
    EXPECT_EQ(fetched->get_header_value("Content-Type"), "image/png");
}

TEST(ServiceClientRoad, RefusalsReachThePageAsTheServiceWordsThem) {
    ServiceProcess service;
    Harness app(pointed_at(service));
    const std::string token = service.sign_in("careful@example.com");

    struct Case {
        const char* name;
        const char* command;
        json args;
        std::string expected;
    };
    // The last two expectations are asked of the service while the table is being built, so a
    // change in its wording needs no change here, and a client that rewords the message still
    // fails.
    const Case cases[] = {
        {"unknown bearer", "server_get_me", json{{"authToken", "not-a-token"}}, "Unauthorized"},
        {"empty bearer", "server_get_me", json{{"authToken", ""}}, "Unauthorized"},
        {"bad e-mail", "server_login", json{{"email", "no-at-sign"}},
         service_error(service, "/auth/login", json{{"email", "no-at-sign"}})},
        {"unknown pack", "server_create_checkout", json{{"authToken", token}, {"pack", "enterprise"}},
         service_error(service, "/credits/checkout", json{{"pack", "enterprise"}}, orvix_test::bearer(token))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the next check, as front() needs a string that is not empty.
        ASSERT_FALSE(c.expected.empty());
        ASSERT_NE(c.expected.front(), '<') << c.expected;
        const auto answer = app.call(c.command, c.args);
        EXPECT_FALSE(answer.resolved) << answer.text;
        // The rejection must be the service's text exactly, with nothing added before or after it.
        EXPECT_EQ(answer.error(), c.expected);
    }
    EXPECT_EQ(balance(app, token), 5) << "no refusal changed the account";
}
