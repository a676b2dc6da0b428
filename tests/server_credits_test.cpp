// The local web service's balance, checkout and its stand-in payment page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "support/service_process.hpp"

using nlohmann::json;
using orvix_test::bearer;
using orvix_test::expect_refusal;
using orvix_test::post_json;
using orvix_test::ServiceProcess;

namespace {

// Drives the running service over HTTP as a signed-in buyer and checks the credit balance against
// what was bought. A test signs in, opens a checkout for a pack, posts to that page's pay or
// cancel path and reads the balance again. The path that open_checkout returns ties these steps
// together: submit appends the button's name to it. A new account is expected to hold 5 credits,
// so the expected sums start there. balance answers -1 when the request fails, a value no test
// expects, so a failed read shows up as a mismatch.
std::int64_t balance(const ServiceProcess& service, const std::string& token) {
    auto res = service.client().Get("/credits", bearer(token));
    if (!res || res->status != 200) return -1;
    return json::parse(res->body).at("credits").get<std::int64_t>();
}

// The checkout page's path on the service, from the URL that /credits/checkout answers.
std::string open_checkout(const ServiceProcess& service, const std::string& token, const std::string& pack) {
    auto res = post_json(service, "/credits/checkout", json{{"pack", pack}}.dump(), bearer(token));
    if (!res || res->status != 200) return {};
    const std::string url = json::parse(res->body).at("checkout_url");
    // A URL that does not begin with this service's own address counts as a failure too, since the
    // cut below relies on that prefix. Callers see a failure as an empty path.
    if (!url.starts_with(service.url() + "/checkout/")) return {};
    return url.substr(service.url().size());
}

// Posts an empty form, as the page's own buttons do, without a bearer token: the checkout's path
// alone tells the service whose purchase it is.
httplib::Result submit(const ServiceProcess& service, const std::string& page, const char* button) {
    return service.client().Post(page + "/" + button, "", "application/x-www-form-urlencoded");
}

}  // namespace

TEST(ServiceCredits, EachPackIsCreditedOnceOnPay) {
    struct Case {
        const char* pack;
        const char* label;
        int credits;
        int price;
    };
    const Case cases[] = {
        {"starter", "Starter", 5, 5}, {"creator", "Creator", 12, 10}, {"editor", "Editor", 28, 20},
        {"pro", "Pro", 80, 50},       {"studio", "Studio", 170, 100},
    };
    ServiceProcess service;
    const std::string token = service.sign_in("buyer@example.com");
    // Carried across the packs, since all are bought by one account: 5 at first, then 10 after
    // starter, 22 after creator, and 295 after all five.
    std::int64_t expected = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pack);
        const std::string page = open_checkout(service, token, c.pack);
        ASSERT_FALSE(page.empty());

        auto shown = service.client().Get(page);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->status, 200);
        EXPECT_NE(shown->body.find(std::string(c.label) + " credit pack"), std::string::npos);
        // The "<" closes the number, so that a price of $5 is not found inside "$50<".
        EXPECT_NE(shown->body.find("$" + std::to_string(c.price) + "<"), std::string::npos);
        EXPECT_NE(shown->body.find(std::to_string(c.credits) + " credits"), std::string::npos);
        EXPECT_NE(shown->body.find("method=\"post\" action=\"" + page + "/pay\""), std::string::npos);
        EXPECT_NE(shown->body.find("method=\"post\" action=\"" + page + "/cancel\""), std::string::npos);
        EXPECT_EQ(balance(service, token), expected) << "opening or showing a checkout credits nothing";

        expected += c.credits;
        // The second Pay must answer just like the first, with the same redirect, while the
        // balance stays where the first one put it.
        for (int click = 0; click < 2; ++click) {
            SCOPED_TRACE(click == 0 ? "first Pay" : "repeated Pay");
            auto paid = submit(service, page, "pay");
            ASSERT_TRUE(paid);
            EXPECT_EQ(paid->status, 303);
            EXPECT_EQ(paid->get_header_value("Location"), "orvix://payment/payment-success");
            EXPECT_EQ(balance(service, token), expected);
        }
        // The page of a paid checkout can still be opened, and showing it credits nothing more.
        EXPECT_EQ(service.client().Get(page)->status, 200);
        EXPECT_EQ(balance(service, token), expected);
    }
}

TEST(ServiceCredits, PaysArrivingTogetherCreditOnce) {
    ServiceProcess service;
    const std::string token = service.sign_in("racer@example.com");
    const std::string page = open_checkout(service, token, "studio");
    std::vector<std::thread> clicks;
    // The threads share service and page by reference, so they must be joined before either goes
    // out of scope. Their answers are dropped; the balance below is what tells whether more than
    // one Pay was credited.
    for (int i = 0; i < 8; ++i) clicks.emplace_back([&] { submit(service, page, "pay"); });
    for (auto& t : clicks) t.join();
    EXPECT_EQ(balance(service, token), 5 + 170);
}

TEST(ServiceCredits, CancelledCheckoutNeverPaysAndPaidNeverCancels) {
    ServiceProcess service;
    const std::string token = service.sign_in("undecided@example.com");

    const std::string cancelled = open_checkout(service, token, "pro");
    auto cancel = submit(service, cancelled, "cancel");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->status, 303);
    EXPECT_EQ(cancel->get_header_value("Location"), "orvix://payment/payment-cancel");
    // Cancelling is final: a later Pay is a conflict, and the balance stays at the opening 5.
    EXPECT_EQ(submit(service, cancelled, "pay")->status, 409);
    EXPECT_EQ(balance(service, token), 5);

    const std::string paid = open_checkout(service, token, "starter");
    EXPECT_EQ(submit(service, paid, "pay")->status, 303);
    EXPECT_EQ(submit(service, paid, "cancel")->status, 409);
    // The opening 5 plus the starter pack's 5; the refused cancel takes nothing back.
    EXPECT_EQ(balance(service, token), 10);

    // A GET never changes a checkout, and a made-up id names none.
    const std::string pending = open_checkout(service, token, "creator");
    EXPECT_EQ(service.client().Get(pending + "/pay")->status, 404);
    EXPECT_EQ(submit(service, "/checkout/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "pay")->status, 404);
    EXPECT_EQ(balance(service, token), 10);
}

TEST(ServiceCredits, CheckoutRefusesUnknownPacksAndBadBodies) {
    ServiceProcess service;
    const std::string token = service.sign_in("picky@example.com");
    // Bodies are raw text instead of built JSON, so that malformed ones can be sent as well.
    const std::pair<const char*, const char*> cases[] = {
        {"unknown pack", R"({"pack":"enterprise"})"},
        {"pack in capitals", R"({"pack":"PRO"})"},
        {"empty pack", R"({"pack":""})"},
        {"pack is a number", R"({"pack":5})"},
        {"pack is null", R"({"pack":null})"},
        {"no pack", "{}"},
        {"not JSON", "pack=pro"},
        {"not an object", R"("pro")"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        expect_refusal(post_json(service, "/credits/checkout", body, bearer(token)), 400);
    }
    EXPECT_EQ(balance(service, token), 5);
}
