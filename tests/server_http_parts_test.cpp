// The pieces of the service's HTTP layer that decide on bytes alone, driven in-process: route
// patterns.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http_message.hpp"
#include "router.hpp"

using namespace orvix_service;

TEST(ServiceHttpParts, RoutePatternsTakeWhatTheServicesRegexesTook) {
    struct Case {
        const char* pattern;
        std::string path;
        std::optional<std::vector<std::string>> captures;  // none: no match
    };
    const std::string id16 = "AbCdEfGhIjKl-_09";
    const Case cases[] = {
        {"/credits", "/credits", std::vector<std::string>{}},
        {"/credits", "/credits/", std::nullopt},
        {"/credits", "//credits", std::nullopt},
        {"/credits", "/credit", std::nullopt},
        {"/files/{rest}", "/files/frames/a.png", std::vector<std::string>{"frames/a.png"}},
        {"/files/{rest}", "/files/a//b/", std::vector<std::string>{"a//b/"}},
        {"/files/{rest}", "/files/", std::nullopt},
        {"/files/{rest}", "/files", std::nullopt},
        {"/files/{rest}", "/filesx/a", std::nullopt},
        {"/update/{segment}/{segment}/{segment}", "/update/linux/x86_64/1.0.2",
         std::vector<std::string>{"linux", "x86_64", "1.0.2"}},
        {"/update/{segment}/{segment}/{segment}", "/update/linux/x86_64", std::nullopt},
        {"/update/{segment}/{segment}/{segment}", "/update/linux/x86_64/1.0.2/", std::nullopt},
        {"/update/{segment}/{segment}/{segment}", "/update//x86_64/1.0.2", std::nullopt},
        {"/checkout/{id}", "/checkout/" + id16, std::vector<std::string>{id16}},
        {"/checkout/{id}", "/checkout/" + std::string(128, 'a'), std::vector<std::string>{std::string(128, 'a')}},
        {"/checkout/{id}", "/checkout/" + std::string(15, 'a'), std::nullopt},
        {"/checkout/{id}", "/checkout/" + std::string(129, 'a'), std::nullopt},
        {"/checkout/{id}", "/checkout/" + std::string(15, 'a') + ".", std::nullopt},
        {"/checkout/{id}/pay", "/checkout/" + id16 + "/pay", std::vector<std::string>{id16}},
        {"/checkout/{id}/pay", "/checkout/" + id16 + "/cancel", std::nullopt},
        {"/checkout/{id}/pay", "/checkout/" + id16, std::nullopt},
        // A path far longer than any stack would take, had matching recursed once per character.
        {"/files/{rest}", "/files/" + std::string(1 << 20, 'x'), std::vector<std::string>{std::string(1 << 20, 'x')}},
        {"/update/{segment}/{segment}/{segment}", "/update/" + std::string(1 << 20, 'x'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.path.substr(0, 80));
        PathCaptures captures;
        const bool matched = PathPattern(c.pattern).match(c.path, &captures);
        ASSERT_EQ(matched, c.captures.has_value());
        if (!matched) continue;
        ASSERT_EQ(captures.size(), c.captures->size() + 1);
        EXPECT_EQ(captures[0].str(), c.path);
        for (size_t i = 0; i < c.captures->size(); ++i) EXPECT_EQ(captures[i + 1].str(), (*c.captures)[i]);
    }
}

TEST(ServiceHttpParts, TheRouterHandsAHandlerItsCapturesAndTakesHeadForGet) {
    Router router;
    std::vector<std::string> seen;
    router.get("/update/{segment}/{segment}/{segment}", [&](const Request& req, Response&) {
        seen = {req.matches[1].str(), req.matches[2].str(), req.matches[3].str()};
    });
    router.post("/credits/checkout", [](const Request&, Response&) {});
    EXPECT_EQ(router.find("POST", "/update/a/b/c"), nullptr);
    EXPECT_EQ(router.find("GET", "/credits/checkout"), nullptr);
    const Route* route = router.find("HEAD", "/update/linux/x86_64/1.0.2");
    ASSERT_NE(route, nullptr);
    Request req;
    req.path = "/update/linux/x86_64/1.0.2";
    Response res;
    router.handle(*route, req, res);
    EXPECT_EQ(seen, (std::vector<std::string>{"linux", "x86_64", "1.0.2"}));
}
