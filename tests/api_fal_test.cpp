// The fal queue client and the direct poll, through the real dispatcher against a loopback fal peer.
#include <gtest/gtest.h>

#include "api/fal.hpp"
#include "support/harness.hpp"
#include "support/scripted_peer.hpp"

using nlohmann::json;
using orvix_test::Harness;
using orvix_test::ScriptedPeer;
namespace fal = orvix_lib::api::fal;

namespace {

// The leak checks below search answers for the piece `7c1e2b9a`, so a changed key must keep that
// piece or those checks would pass without testing anything.
constexpr const char* kKey = "fal-7c1e2b9a:4d0f6e8c5a3b";

// Both base addresses lead to the same peer, so fal and Kling requests land in one log and a
// request count covers both. The checks are EXPECT because gtest's ASSERT macros return without a
// value and cannot be used in a function that returns one.
orvix_lib::Settings settings_for(const ScriptedPeer& peer) {
    auto settings = orvix_lib::Settings::builtin();
    EXPECT_TRUE(settings.set("FAL_QUEUE_BASE", peer.url()).has_value());
    EXPECT_TRUE(settings.set("KLING_API_BASE", peer.url()).has_value());
    return settings;
}

// The arguments of `submit_upscale`, with everything nested under `request`. The video address is
// only passed on as text; the tests look for it unchanged in the body the peer receives.
json upscale_args(const std::string& upscaler, const std::string& target = "4k", const std::string& key = kKey) {
    return {{"request", {{"video_url", "https://videos.example/t.mp4"}, {"upscaler", upscaler}, {"target", target},
                         {"api_key", key}}}};
}

// The arguments of `poll_status`. The key is the same for every provider, so a test that compares
// providers varies nothing but the name and the addresses.
json poll_args(const std::string& provider, const std::string& status_url, const std::string& response_url) {
    return {{"request",
             {{"provider", provider}, {"status_url", status_url}, {"response_url", response_url}, {"api_key", kKey}}}};
}

// Compares with kKey itself, so it fits only requests made with the default key. Content-Type is
// expected on GET polls too, although they are checked for no body.
void expect_fal_headers(const orvix_test::Received& received) {
    EXPECT_EQ(received.header("Authorization"), std::string("Key ") + kKey);
    EXPECT_EQ(received.header("Content-Type"), "application/json");
}

}  // namespace

TEST(FalTables, HeadersAndUpscalers) {
    const auto headers = fal::fal_headers("abc");
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].name, "Authorization");
    EXPECT_EQ(headers[0].value, "Key abc");
    EXPECT_EQ(headers[1].name, "Content-Type");
    EXPECT_EQ(headers[1].value, "application/json");

    struct Case {
        const char* id;
        const char* path;  // nullptr: unknown
    };
    // The last three ids show that the lookup is exact: it neither folds case nor trims spaces,
    // and empty text is an unknown upscaler like any other.
    const Case cases[] = {
        {"topaz", "fal-ai/topaz/video"},
        {"crystal", "fal-ai/creative-upscaler/video"},
        {"bytedance", "fal-ai/bytedance-video-upscaler"},
        {"realesrgan", "fal-ai/realesrgan/video"},
        {"Topaz", nullptr},
        {"topaz ", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto path = fal::upscaler_model_id(c.id);
        if (c.path) {
            // The fallback text matches no path in the table, so a missing entry fails as a plain
            // mismatch and the loop goes on to the next case.
            EXPECT_EQ(path.value_or("<error>"), c.path);
        } else {
            ASSERT_FALSE(path.has_value());
            EXPECT_EQ(path.error(), std::string("Unknown upscaler: ") + c.id);
        }
    }
}

TEST(FalSubmitReply, DirectQueuedOrUnexpected) {
    struct Case {
        const char* what;
        const char* reply;
        const char* answer;  // the written SubmitResponse, or the error
    };
    // The presence of `request_id` decides the kind of answer, not its value: null or a number
    // rules out Direct and yet does not make a Queued, so both end as unexpected. Missing or
    // non-text addresses are milder and become empty strings. Without a `request_id`, a text `url`
    // comes before `video.url`.
    const Case cases[] = {
        {"url without request_id", R"({"url":"https://v/u.mp4"})",
         R"({"type":"Direct","video_url":"https://v/u.mp4","provider":"topaz"})"},
        {"video.url without request_id", R"({"video":{"url":"https://v/v.mp4"}})",
         R"({"type":"Direct","video_url":"https://v/v.mp4","provider":"topaz"})"},
        {"url wins over video.url", R"({"url":"a","video":{"url":"b"}})",
         R"({"type":"Direct","video_url":"a","provider":"topaz"})"},
        {"url not text falls back to video.url", R"({"url":5,"video":{"url":"b"}})",
         R"({"type":"Direct","video_url":"b","provider":"topaz"})"},
        {"request_id null rules out Direct", R"({"url":"a","request_id":null})",
         R"(Unexpected fal.ai response: {"request_id":null,"url":"a"})"},
        {"request_id wins over url", R"({"url":"a","request_id":"r1","status_url":"s","response_url":"p"})",
         R"({"type":"Queued","request_id":"r1","status_url":"s","response_url":"p","provider":"topaz"})"},
        {"request_id without addresses", R"({"request_id":"r2"})",
         R"({"type":"Queued","request_id":"r2","status_url":"","response_url":"","provider":"topaz"})"},
        {"addresses that are not text", R"({"request_id":"r3","status_url":1,"response_url":null})",
         R"({"type":"Queued","request_id":"r3","status_url":"","response_url":"","provider":"topaz"})"},
        {"numeric request_id", R"({"request_id":7})", R"(Unexpected fal.ai response: {"request_id":7})"},
        {"video not an object", R"({"video":"x"})", R"(Unexpected fal.ai response: {"video":"x"})"},
        {"not an object", R"(["url"])", R"(Unexpected fal.ai response: ["url"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = fal::parse_fal_submit_response(json::parse(c.reply), "topaz");
        // One string holds either outcome, so a case that succeeds where an error is expected, or
        // the reverse, fails the comparison and shows what came instead. nlohmann::json keeps
        // object keys sorted, which is why the error texts list `request_id` before `url` whatever
        // the order in the reply.
        EXPECT_EQ(answer ? orvix_lib::api::to_json_text(*answer) : answer.error(), c.answer);
    }
}

TEST(FalSubmit, SendsToTheUpscalersModelPath) {
    struct Case {
        const char* upscaler;
        const char* path;
    };
    const Case cases[] = {
        {"topaz", "/fal-ai/topaz/video"},
        {"crystal", "/fal-ai/creative-upscaler/video"},
        {"bytedance", "/fal-ai/bytedance-video-upscaler"},
        {"realesrgan", "/fal-ai/realesrgan/video"},
    };
    // One peer and one harness serve all the cases, so the loop also shows that successive
    // submissions with different upscalers do not disturb each other.
    ScriptedPeer peer;
    Harness harness(settings_for(peer));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.upscaler);
        peer.reply(c.path, 200, R"({"request_id":"r-9","status_url":"https://q/s","response_url":"https://q/r"})");
        const auto answer = harness.call("submit_upscale", upscale_args(c.upscaler, "2k"));
        ASSERT_TRUE(answer.resolved) << answer.text;
        // The left operand must be a std::string, since two string literals cannot be joined with
        // `+`. The provider in the answer is the upscaler's short name, not its model path.
        EXPECT_EQ(answer.text, std::string(R"({"type":"Queued","request_id":"r-9","status_url":"https://q/s",)") +
                                   R"("response_url":"https://q/r","provider":")" + c.upscaler + R"("})");
        // The calls run one after another, so the last request the peer saw is the one this case
        // made.
        const auto sent = peer.server().last();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.path, c.path);
        expect_fal_headers(sent);
        // The target travels as `target_resolution`. The whole body is compared, which also proves
        // that neither the upscaler's name nor the key is sent in it; the key belongs in the
        // header alone.
        EXPECT_EQ(sent.body, R"({"target_resolution":"2k","video_url":"https://videos.example/t.mp4"})");
    }

    // The target is passed on unread, whatever its text.
    peer.reply("/fal-ai/topaz/video", 200, R"({"video":{"url":"https://v/done.mp4"}})");
    // The quotes inside the target must arrive escaped, so the body has to be built as JSON and
    // not by pasting text together. The reply has no `request_id`, which makes this answer Direct.
    const auto answer = harness.call("submit_upscale", upscale_args("topaz", "8K \"max\""));
    EXPECT_EQ(answer.text, R"({"type":"Direct","video_url":"https://v/done.mp4","provider":"topaz"})");
    EXPECT_EQ(peer.server().last().body,
              R"({"target_resolution":"8K \"max\"","video_url":"https://videos.example/t.mp4"})");
}

TEST(FalSubmit, Failures) {
    struct Case {
        const char* what;
        std::string upscaler;
        std::string key;
        int status;
        const char* body;
        const char* content_type;
        std::string error;  // a prefix when it ends with ": "
        bool sends;
    };
    // The cases fix an order of checks. The upscaler and the header value are judged before
    // anything is sent. After that the body is parsed before the status is looked at: a 503 with
    // HTML is a parse failure, while a 422 with JSON is reported with its status and body. A 200
    // can still fail if the reply has neither a usable id nor a video.
    const Case cases[] = {
        {"upscaler with a capital", "Topaz", kKey, 200, "{}", "application/json", "Unknown upscaler: Topaz", false},
        {"upscaler outside the table", "fal", kKey, 200, "{}", "application/json", "Unknown upscaler: fal", false},
        {"key with a line break never goes out", "topaz", "k\r\nX-Injected: 1", 200, "{}", "application/json",
         "Upscale submit failed: invalid value for header `Authorization`: it holds a line break", false},
        {"JSON error reply", "topaz", kKey, 422, R"({"detail":[{"msg":"bad target"}]})", "application/json",
         R"(Upscale failed (422 Unprocessable Entity): {"detail":[{"msg":"bad target"}]})", true},
        {"status without a standard phrase", "topaz", kKey, 499, R"({"a":1})", "application/json",
         R"(Upscale failed (499 <unknown status code>): {"a":1})", true},
        {"HTML error page", "topaz", kKey, 503, "<html>down</html>", "text/html",
         "Failed to parse upscale response: ", true},
        {"HTML on success", "topaz", kKey, 200, "<html>ok</html>", "text/html", "Failed to parse upscale response: ",
         true},
        {"unexpected reply", "topaz", kKey, 200, R"({"url":"u","request_id":null})", "application/json",
         R"(Unexpected fal.ai response: {"request_id":null,"url":"u"})", true},
    };
    ScriptedPeer peer;
    Harness harness(settings_for(peer));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The reply is set up even for cases that must send nothing, so a request that slips out
        // would get an ordinary answer and be caught by the count below.
        peer.reply("/fal-ai/topaz/video", c.status, c.body, c.content_type);
        // The peer's count runs on over all the cases, so each case is measured by the difference.
        const size_t before = peer.server().count();
        const auto answer = harness.call("submit_upscale", upscale_args(c.upscaler, "4k", c.key));
        EXPECT_FALSE(answer.resolved);
        // An expected text ending in a colon and a space stops where the parser's own wording
        // begins; that wording is left open. The other messages are compared in full.
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
        } else {
            EXPECT_EQ(answer.error(), c.error);
        }
        EXPECT_EQ(peer.server().count() - before, c.sends ? 1u : 0u);
    }
}

TEST(FalSubmit, KeyNeverInMessages) {
    orvix_test::LoopbackServer echo;
    // The pattern matches every path, and the handler sends the Authorization header back inside
    // its error body. This is the case of a peer that echoes a credential into text the program
    // then puts in a message.
    echo.server().Post(".*", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 401;
        res.set_content(json{{"detail", "bad credentials: " + req.get_header_value("Authorization")}}.dump(),
                        "application/json");
    });
    auto settings = orvix_lib::Settings::builtin();
    ASSERT_TRUE(settings.set("FAL_QUEUE_BASE", echo.url()).has_value());
    Harness harness(settings);
    auto answer = harness.call("submit_upscale", upscale_args("crystal"));
    // Only the key is replaced. The scheme word `Key` and the rest of the peer's body stay, so the
    // message still tells what went wrong.
    EXPECT_EQ(answer.error(), R"(Upscale failed (401 Unauthorized): {"detail":"bad credentials: Key [redacted]"})");

    auto gone = orvix_lib::Settings::builtin();
    {
        // The server lives only inside this block: its address is taken while it exists, and the
        // call below is made after it has been destroyed, so the submission fails before any
        // reply.
        orvix_test::LoopbackServer closed;
        ASSERT_TRUE(gone.set("FAL_QUEUE_BASE", closed.url()).has_value());
    }
    Harness unreachable(gone);
    answer = unreachable.call("submit_upscale", upscale_args("crystal"));
    EXPECT_TRUE(answer.error().starts_with("Upscale submit failed: ")) << answer.error();
    // The search is for a piece of the key, so a message that carried only part of it would fail
    // as well. It looks through the whole answer text and not just the error.
    EXPECT_EQ(answer.text.find("7c1e2b9a"), std::string::npos);
}

TEST(DirectPoll, FalStatesAndResults) {
    struct Case {
        const char* what;
        int status;
        const char* status_reply;
        const char* result_reply;  // nullptr: the result must not be fetched
        const char* answer;
    };
    // The state in the body decides, not the HTTP status: a 404 that says COMPLETED is completed,
    // and a 500 that says FAILED gives that reply's error. States are compared and returned in
    // upper case, and a missing or non-text state is UNKNOWN. A completed result without a video
    // gives an empty address, while unfinished states give null.
    const Case cases[] = {
        {"queued", 202, R"({"status":"IN_QUEUE","queue_position":3})", nullptr,
         R"({"status":"IN_QUEUE","video_url":null,"error":null})"},
        {"other states are upper-cased", 200, R"({"status":"in_progress"})", nullptr,
         R"({"status":"IN_PROGRESS","video_url":null,"error":null})"},
        {"completed in lower case fetches the result", 200, R"({"status":"completed"})",
         R"({"url":"https://v/a.mp4","video":{"url":"https://v/b.mp4"}})",
         R"({"status":"COMPLETED","video_url":"https://v/a.mp4","error":null})"},
        {"result with video.url only", 200, R"({"status":"COMPLETED"})", R"({"video":{"url":"https://v/b.mp4"}})",
         R"({"status":"COMPLETED","video_url":"https://v/b.mp4","error":null})"},
        {"result without a video", 200, R"({"status":"COMPLETED"})", R"({"video":null})",
         R"({"status":"COMPLETED","video_url":"","error":null})"},
        {"status reply of 404 is mapped like any other", 404, R"({"status":"COMPLETED"})", R"({"url":"u"})",
         R"({"status":"COMPLETED","video_url":"u","error":null})"},
        {"failed in lower case without an error", 200, R"({"status":"failed"})", nullptr,
         R"({"status":"FAILED","video_url":null,"error":"Unknown error"})"},
        {"failed with its error", 500, R"({"status":"FAILED","error":"out of memory"})", nullptr,
         R"({"status":"FAILED","video_url":null,"error":"out of memory"})"},
        {"failed with an error that is not text", 200, R"({"status":"FAILED","error":{"code":1}})", nullptr,
         R"({"status":"FAILED","video_url":null,"error":"Unknown error"})"},
        {"no status", 200, R"({"request_id":"r"})", nullptr, R"({"status":"UNKNOWN","video_url":null,"error":null})"},
        {"status not text", 200, R"({"status":3})", nullptr, R"({"status":"UNKNOWN","video_url":null,"error":null})"},
    };
    ScriptedPeer peer;
    Harness harness(settings_for(peer));
    // The query belongs to the test: the reply is registered for the bare path, while the request
    // recorded by the peer must still carry `?logs=1`.
    const std::string status_url = peer.url("/fal-ai/topaz/requests/r1/status?logs=1");
    const std::string response_url = peer.url("/fal-ai/topaz/requests/r1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        peer.reply("/fal-ai/topaz/requests/r1/status", c.status, c.status_reply);
        // A case that must not fetch the result still gets a reply for it, so a wrong fetch shows
        // up as a second request and not as a failed call.
        peer.reply("/fal-ai/topaz/requests/r1", 200, c.result_reply ? c.result_reply : "{}");
        const size_t before = peer.server().count();
        const auto answer = harness.call("poll_status", poll_args("topaz", status_url, response_url));
        ASSERT_TRUE(answer.resolved) << answer.text;
        EXPECT_EQ(answer.text, c.answer);

        const auto received = peer.server().received();
        // A completed state takes two requests, the status first and then the result; every other
        // state takes one. This is an ASSERT because the lines below index into the list at
        // `before`, which needs at least one new entry.
        ASSERT_EQ(received.size() - before, c.result_reply ? 2u : 1u);
        EXPECT_EQ(received[before].path, "/fal-ai/topaz/requests/r1/status?logs=1");
        // Both requests of a completed poll are checked, since the result fetch needs the key as
        // much as the status does.
        for (size_t i = before; i < received.size(); ++i) {
            EXPECT_EQ(received[i].method, "GET");
            expect_fal_headers(received[i]);
        }
        if (c.result_reply) {
            EXPECT_EQ(received.back().path, "/fal-ai/topaz/requests/r1");
        }
    }
}

TEST(DirectPoll, FalFailures) {
    ScriptedPeer peer;
    peer.reply("/html", 200, "<html></html>", "text/html");
    peer.reply("/done", 200, R"({"status":"COMPLETED"})");
    Harness harness(settings_for(peer));
    // Relies on nothing listening on port 1 of the loopback address, so that the connection fails
    // at once without leaving the machine.
    const std::string closed = "http://127.0.0.1:1/x";
    struct Case {
        const char* what;
        std::string status_url;
        std::string response_url;
        const char* prefix;
    };
    // Each case breaks one of the two steps and leaves the other address working, so the prefix
    // shows which step failed. The last two need `/done` to answer COMPLETED, as only that leads
    // to the result fetch.
    const Case cases[] = {
        {"status unreachable", closed, peer.url("/done"), "Poll failed: "},
        {"status not JSON", peer.url("/html"), peer.url("/done"), "Failed to parse poll response: "},
        {"result unreachable", peer.url("/done"), closed, "Result fetch failed: "},
        {"result not JSON", peer.url("/done"), peer.url("/html"), "Failed to parse result: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = harness.call("poll_status", poll_args("realesrgan", c.status_url, c.response_url));
        EXPECT_FALSE(answer.resolved);
        // Only the prefix is compared, because the rest comes from the connection or parser error
        // and may vary.
        EXPECT_TRUE(answer.error().starts_with(c.prefix)) << answer.error();
        EXPECT_EQ(answer.text.find("7c1e2b9a"), std::string::npos);
    }
}

TEST(DirectPoll, ProvidersSelectTheClient) {
    ScriptedPeer peer;
    peer.reply("/status", 200, R"({"status":"IN_PROGRESS"})");
    peer.reply("/v1/videos/image2video/k1", 200, R"({"code":0,"data":{"task_status":"processing"}})");
    Harness harness(settings_for(peer));
    struct Case {
        const char* provider;
        const char* answer;  // nullptr: "Unknown provider" and no request
        const char* path;
    };
    // The four upscalers share the fal client and ask the status address as given. Both Kling
    // names lead to the Kling client, which ignores that address and asks for the task `k1` named
    // in `response_url`. Names are matched exactly, so `Kling` and `TOPAZ` are unknown.
    const Case cases[] = {
        {"topaz", R"({"status":"IN_PROGRESS","video_url":null,"error":null})", "/status"},
        {"crystal", R"({"status":"IN_PROGRESS","video_url":null,"error":null})", "/status"},
        {"bytedance", R"({"status":"IN_PROGRESS","video_url":null,"error":null})", "/status"},
        {"realesrgan", R"({"status":"IN_PROGRESS","video_url":null,"error":null})", "/status"},
        {"kling", R"({"status":"PROCESSING","video_url":null,"error":null})", "/v1/videos/image2video/k1"},
        {"kling-o3", R"({"status":"PROCESSING","video_url":null,"error":null})", "/v1/videos/image2video/k1"},
        {"Kling", nullptr, nullptr},
        {"fal", nullptr, nullptr},
        {"TOPAZ", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        const size_t before = peer.server().count();
        // Kling's credentials take the form access:secret, which the fal key here happens to have.
        const auto answer = harness.call("poll_status", poll_args(c.provider, peer.url("/status"), "k1"));
        if (c.answer) {
            EXPECT_EQ(answer.text, c.answer);
            // Stops the test if no request was made, because last() would then describe an earlier
            // case and several cases expect the same path.
            ASSERT_EQ(peer.server().count(), before + 1);
            EXPECT_EQ(peer.server().last().path, c.path);
        } else {
            EXPECT_EQ(answer.error(), std::string("Unknown provider: ") + c.provider);
            // An unknown provider must be refused before any request, so the key is not sent to an
            // address that came with the arguments.
            EXPECT_EQ(peer.server().count(), before);
        }
    }
}

TEST(DirectClients, ABodyCutOffMidReadIsAReplyThatCannotBeRead) {
    ScriptedPeer peer;
    peer.reply("/done", 200, R"({"status":"COMPLETED"})");
    Harness harness(settings_for(peer));
    // The frame fields hold web addresses here, although their names speak of base64. The object
    // is used only by the Kling submission.
    const json generation = {{"model", "kling"},
                             {"first_frame_base64", "https://frames.example/a.png"},
                             {"last_frame_base64", "https://frames.example/b.png"},
                             {"prompt", ""},
                             {"duration", "5"},
                             {"aspect_ratio", "16:9"}};
    struct Case {
        const char* what;
        const char* path;  // the reply that breaks off
        const char* command;
        json args;
        const char* prefix;
    };
    // Every place where a direct client reads a reply appears once: submit and poll for Kling,
    // submit, status and result for fal. The fal result case has to pass through the complete
    // `/done` reply first. Kling's submission takes its credentials as `apiKey` beside `request`,
    // while the other commands carry `api_key` inside it.
    const Case cases[] = {
        {"Kling submit", "/v1/videos/image2video", "submit_generation",
         {{"request", generation}, {"apiKey", "access-key:secret-key"}}, "Failed to parse Kling response: "},
        {"Kling poll", "/v1/videos/image2video/t", "poll_status", poll_args("kling", "", peer.url("/v1/videos/image2video/t")),
         "Failed to parse Kling poll response: "},
        {"fal submit", "/fal-ai/topaz/video", "submit_upscale", upscale_args("topaz"),
         "Failed to parse upscale response: "},
        {"fal status", "/status", "poll_status", poll_args("topaz", peer.url("/status"), peer.url("/done")),
         "Failed to parse poll response: "},
        {"fal result", "/result", "poll_status", poll_args("topaz", peer.url("/done"), peer.url("/result")),
         "Failed to parse result: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The status is 200 and the text stops inside a key, so neither the status nor the
        // connection explains the failure. Each client must report it with its parse prefix; `Poll
        // failed: ` or `Upscale submit failed: ` would be the wrong kind of error.
        peer.reply_cut_off(c.path, 200, R"({"code":0,"data":{"ta)");
        const auto answer = harness.call(c.command, c.args);
        EXPECT_FALSE(answer.resolved);
        EXPECT_TRUE(answer.error().starts_with(c.prefix)) << answer.error();
        EXPECT_EQ(answer.text.find("7c1e2b9a"), std::string::npos);
    }
}
