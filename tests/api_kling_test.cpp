// The Kling client: its token, the submit and the poll, through the real dispatcher against a
// loopback Kling peer.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "api/kling.hpp"
#include "support/harness.hpp"
#include "support/scripted_peer.hpp"
#include "support/token_check.hpp"
#include "util/digest.hpp"
#include "util/encoding.hpp"

using nlohmann::json;
using orvix_test::Harness;
using orvix_test::ScriptedPeer;
namespace token = orvix_test::token;
namespace kling = orvix_lib::api::kling;

namespace {

using namespace std::chrono_literals;

constexpr const char* kAccess = "AKe9b1c7d3f5a2468";
constexpr const char* kSecret = "SK:f00d5eed:c0ffee";  // a colon inside the secret key
// The access key and secret key joined by a colon, written out by hand, so a change to either must
// be repeated here. Tokens must name kAccess and verify under kSecret, which holds only if the
// client splits at the first colon: a split at the last one would leave "c0ffee" as the secret.
constexpr const char* kCredentials = "AKe9b1c7d3f5a2468:SK:f00d5eed:c0ffee";
constexpr const char* kTaskPath = "/v1/videos/image2video";

// The setting must be in place before a Harness is built from the result. The check is EXPECT and
// not ASSERT because a fatal assertion can only be used in a function returning void.
orvix_lib::Settings settings_for(const ScriptedPeer& peer) {
    auto settings = orvix_lib::Settings::builtin();
    EXPECT_TRUE(settings.set("KLING_API_BASE", peer.url()).has_value());
    return settings;
}

// A complete request that the client accepts; tests change single members of it. The two frame
// members carry plain URLs in spite of their names, since data URIs are refused.
json generation(const std::string& model = "kling") {
    return {{"model", model},
            {"first_frame_base64", "https://frames.example/a.png"},
            {"last_frame_base64", "https://frames.example/b.png"},
            {"prompt", "smooth dolly"},
            {"duration", "5"},
            {"aspect_ratio", "16:9"},
            {"negative_prompt", "blur"},
            {"cfg_scale", 0.5}};
}

// A submit takes its credentials beside the request as "apiKey", while a poll carries them inside
// the request as "api_key".
json submit_args(const json& request, const std::string& credentials = kCredentials) {
    return {{"request", request}, {"apiKey", credentials}};
}

// response_url may be a full address or a bare task id. The status address points away from the
// scripted peer, so a client that polled it would not get the peer's reply.
json poll_args(const std::string& provider, const std::string& response_url,
               const std::string& credentials = kCredentials) {
    return {{"request",
             {{"provider", provider},
              {"status_url", "http://127.0.0.1:9/never-read"},
              {"response_url", response_url},
              {"api_key", credentials}}}};
}

// The bearer token of a recorded request, checked the way Kling would check it.
void expect_valid_bearer(const orvix_test::Received& received) {
    // The assertions in this helper end only the helper when they fail; the calling test carries
    // on with its next statement.
    const std::string authorization = received.header("Authorization");
    ASSERT_TRUE(authorization.starts_with("Bearer ")) << "no bearer token";
    // 7 is the length of "Bearer " with its blank, so what is left is the bare token.
    const std::string jwt = authorization.substr(7);
    EXPECT_TRUE(token::signed_with(jwt, kSecret)) << "signature does not verify under the secret key";
    const auto parts = token::split(jwt);
    // The decoded header is compared as text, so member order and the absence of blanks count too.
    EXPECT_EQ(parts.header, R"({"alg":"HS256","typ":"JWT"})");
    // Exactly exp, iss, nbf in this order, with nbf five seconds before and exp 30 minutes after signing.
    const json claims = json::parse(parts.claims, nullptr, false);
    // Parsing runs with exceptions off, so claims that are not JSON give a discarded value. That
    // is not an object either, and the test fails here with the raw text instead of throwing.
    ASSERT_TRUE(claims.is_object()) << parts.claims;
    const auto exp = claims.value("exp", std::int64_t{0});
    const auto nbf = claims.value("nbf", std::int64_t{0});
    // 30 minutes are 1800 seconds, plus the 5 seconds that nbf lies before signing. The difference
    // is used because the signing time itself comes from the running clock and is not known here.
    EXPECT_EQ(exp - nbf, 1805);
    // The claims are rebuilt from the two parsed numbers and compared as text, which rules out
    // extra members, blanks or another order. The doubled braces are fmt's way to write a literal
    // brace.
    EXPECT_EQ(parts.claims, fmt::format(R"({{"exp":{},"iss":"{}","nbf":{}}})", exp, kAccess, nbf));
}

// Looks for the middle piece of the secret key and not the whole, so a message that leaks only the
// part between the colons is caught as well.
void expect_no_secrets(const std::string& text) {
    EXPECT_EQ(text.find(kAccess), std::string::npos);
    EXPECT_EQ(text.find("f00d5eed"), std::string::npos);
    EXPECT_EQ(text.find("eyJ"), std::string::npos);  // the start of every token's header
}

}  // namespace

// Runs the client's HMAC and the one of the test support against the same published results. The
// token tests below use the support version as their reference, so they rest on this one.
TEST(KlingToken, HmacMatchesRfc4231) {
    struct Vector {
        const char* what;
        std::string key;
        std::string data;
        const char* mac;
    };
    // SHA-256 works on blocks of 64 bytes. The 131-byte key is longer and takes the path that
    // hashes the key first, while "Jefe" takes the path that pads a short key.
    const Vector vectors[] = {
        {"test case 2", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"test case 6: key longer than a block is hashed first", std::string(131, '\xaa'),
         "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.what);
        EXPECT_EQ(orvix_lib::util::hex_encode(orvix_lib::util::hmac_sha256(v.key, v.data)), v.mac);
        EXPECT_EQ(orvix_lib::util::hex_encode(token::hmac_sha256(v.key, v.data)), v.mac);
    }
}

TEST(KlingToken, FixedClockGivesTheExactToken) {
    // 1700000000.999 s: the fraction is dropped, not rounded.
    const auto at = std::chrono::system_clock::time_point(1700000000s + 999ms);
    // The clock is passed in as a callable, which makes the result repeatable. The quotes in the
    // access key show that the issuer is escaped as JSON and not pasted in.
    const auto jwt = kling::sign_jwt("AK\"quoted\"", kSecret, [&] { return at; });
    ASSERT_TRUE(jwt.has_value()) << jwt.error();

    const std::string header = R"({"alg":"HS256","typ":"JWT"})";
    // Signing at 1700000000 gives exp = 1700000000 + 1800 = 1700001800 and nbf = 1700000000 - 5 =
    // 1699999995. Rounding the .999 up would make both one larger.
    const std::string claims = R"({"exp":1700001800,"iss":"AK\"quoted\"","nbf":1699999995})";
    const std::string input = token::base64url(header) + "." + token::base64url(claims);
    // The signature covers the two encoded parts with the dot between them, not the decoded JSON,
    // so the expected value is computed over exactly that text.
    EXPECT_EQ(*jwt, input + "." + token::base64url(token::hmac_sha256(kSecret, input)));
    EXPECT_EQ(token::split(*jwt).claims, claims);
}

TEST(KlingToken, PartsAreUnpaddedBase64Url) {
    // Access keys of every length modulo 3 and bytes whose standard base64 holds "+" and "/".
    const char* keys[] = {"a", "ab", "abc", "~~~>>>???", "\xc3\xbf\xc3\xbe"};
    const auto at = std::chrono::system_clock::time_point(1234567890s);
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        const auto jwt = kling::sign_jwt(key, "s3cr3t", [&] { return at; });
        ASSERT_TRUE(jwt.has_value());
        // "=" is base64 padding, and "+" and "/" are the two characters the URL form replaces.
        // One, two and three byte keys shift the length of the claims by one each, so every
        // padding case comes up.
        EXPECT_EQ(jwt->find_first_of("=+/"), std::string::npos) << *jwt;
        // Two dots separate the three parts: header, claims and signature.
        EXPECT_EQ(std::count(jwt->begin(), jwt->end(), '.'), 2);
        EXPECT_TRUE(token::signed_with(*jwt, "s3cr3t"));
        // Reading the issuer back shows that the key survives JSON and base64url unchanged, the
        // non-ASCII one included.
        EXPECT_EQ(json::parse(token::split(*jwt).claims).at("iss"), key);
    }
}

TEST(KlingToken, ClockBeforeTheEpochMakesNoToken) {
    // One second before the epoch would give negative times in the claims; the signer returns an
    // error instead of a token.
    const auto jwt = kling::sign_jwt(kAccess, kSecret, [] { return std::chrono::system_clock::time_point(-1s); });
    ASSERT_FALSE(jwt.has_value());
    EXPECT_TRUE(jwt.error().starts_with("Clock error: ")) << jwt.error();
}

TEST(KlingSubmit, SendsTheTaskAndAnswersQueued) {
    ScriptedPeer peer;
    // The reply is scripted before the call, and its task id is what the client must carry into
    // the answer.
    peer.reply(kTaskPath, 200,
               R"({"code":0,"message":"SUCCEED","data":{"task_id":"task-71","task_status":"submitted"}})");
    Harness harness(settings_for(peer));

    const auto answer = harness.call("submit_generation", submit_args(generation("kling-o3")));
    ASSERT_TRUE(answer.resolved) << answer.text;
    // Both addresses in the answer are the same: the configured base, the submit path and the task
    // id.
    const std::string address = peer.url("/v1/videos/image2video/task-71");
    // The provider is the model name of the request, "kling-o3", and not the "kling-v2-1" that
    // goes to the peer. Comparing whole text fixes the member order as well.
    EXPECT_EQ(answer.text, R"({"type":"Queued","request_id":"task-71","status_url":")" + address +
                               R"(","response_url":")" + address + R"(","provider":"kling-o3"})");

    // One submit is one request: the token is made locally and needs no round trip.
    ASSERT_EQ(peer.server().count(), 1u);
    const auto sent = peer.server().last();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, kTaskPath);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    expect_valid_bearer(sent);
    // The body is renamed and not passed through: the frames become "image" and "image_tail", the
    // model becomes "model_name", and "mode" is added by the client. Members come out in
    // alphabetical order.
    EXPECT_EQ(sent.body,
              R"({"aspect_ratio":"16:9","cfg_scale":0.5,"duration":"5","image":"https://frames.example/a.png",)"
              R"("image_tail":"https://frames.example/b.png","mode":"pro","model_name":"kling-v2-1",)"
              R"("negative_prompt":"blur","prompt":"smooth dolly"})");
}

TEST(KlingSubmit, BodyMembers) {
    struct Case {
        const char* what;
        json request;
        const char* body;
    };
    // Starts from the full request and overwrites the named members. A nullptr stores a JSON null
    // and does not remove the member, which is how the null optionals are made.
    auto with = [](std::initializer_list<std::pair<const char*, json>> changes) {
        json request = generation();
        for (const auto& [key, value] : changes) request[key] = value;
        return request;
    };
    // Emptiness is treated differently per member: an empty prompt is left out, an empty negative
    // prompt is sent as "". Guidance is written as a floating point number, so 1 goes out as 1.0.
    // The "data:" test on frames respects letter case, which lets "DATA:image/png" through.
    const Case cases[] = {
        {"empty prompt left out, null optionals left out",
         with({{"prompt", ""}, {"negative_prompt", nullptr}, {"cfg_scale", nullptr}}),
         R"({"aspect_ratio":"16:9","duration":"5","image":"https://frames.example/a.png",)"
         R"("image_tail":"https://frames.example/b.png","mode":"pro","model_name":"kling-v1-6"})"},
        {"empty negative prompt still sent, integer guidance as a number",
         with({{"negative_prompt", ""}, {"cfg_scale", 1}, {"duration", "10"}, {"aspect_ratio", "1:1"}}),
         R"({"aspect_ratio":"1:1","cfg_scale":1.0,"duration":"10","image":"https://frames.example/a.png",)"
         R"("image_tail":"https://frames.example/b.png","mode":"pro","model_name":"kling-v1-6",)"
         R"("negative_prompt":"","prompt":"smooth dolly"})"},
        {"frames starting with DATA: in capitals are not refused",
         with({{"first_frame_base64", "DATA:image/png"}, {"last_frame_base64", "Data:x"}, {"prompt", "a \"b\"\n"}}),
         R"({"aspect_ratio":"16:9","cfg_scale":0.5,"duration":"5","image":"DATA:image/png",)"
         R"("image_tail":"Data:x","mode":"pro","model_name":"kling-v1-6",)"
         R"("negative_prompt":"blur","prompt":"a \"b\"\n"})"},
    };
    ScriptedPeer peer;
    // One scripted reply serves all the cases. It has no "message", which a successful submit does
    // not need.
    peer.reply(kTaskPath, 200, R"({"code":0,"data":{"task_id":"t"}})");
    Harness harness(settings_for(peer));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = harness.call("submit_generation", submit_args(c.request));
        EXPECT_TRUE(answer.resolved) << answer.text;
        // The peer's last request belongs to this case only if the call sent one; the check on the
        // line above covers that.
        EXPECT_EQ(peer.server().last().body, c.body);
    }
}

// Pins the order of the checks as well as their texts: the model first, then the credentials, then
// the frames. Cases with two mistakes show which one is reported.
TEST(KlingSubmit, RefusalsBeforeAnyRequest) {
    const std::string credentials_message = "Kling credentials must be supplied as \"access_key:secret_key\"";
    // The length is held apart from the text, so an edit to the message that changes its length
    // stops the test here. An escaped quote counts as one character.
    ASSERT_EQ(credentials_message.size(), 61u);
    const std::string data_message = "Dev-mode Kling requires pre-uploaded frame URLs; data URIs not supported";
    struct Case {
        const char* what;
        json request;
        std::string credentials;
        std::string error;
    };
    // Each request has a single bad frame, so a client that looked at only one of the two would
    // fail one case.
    json data_start = generation();
    data_start["first_frame_base64"] = "data:image/png;base64,AAAA";
    json data_end = generation();
    data_end["last_frame_base64"] = "data:image/png;base64,AAAA";
    // A service tier such as "fast" is an unknown model here. Both sides of the colon must be
    // non-empty, so ":secret" and "access:" get the same message as a text with no colon.
    const Case cases[] = {
        {"model in capitals, before the malformed credentials", generation("Kling"), "nocolon", "Unknown model: Kling"},
        {"a service tier is not a Kling model", generation("fast"), kCredentials, "Unknown model: fast"},
        {"credentials without a colon", generation(), "accesssecret", credentials_message},
        {"nothing before the colon", generation(), ":secret", credentials_message},
        {"nothing after the colon", generation(), "access:", credentials_message},
        {"empty credentials", generation(), "", credentials_message},
        {"credentials checked before the frames", data_start, "nocolon", credentials_message},
        {"data URI start frame", data_start, kCredentials, data_message},
        {"data URI end frame", data_end, kCredentials, data_message},
    };
    ScriptedPeer peer;
    Harness harness(settings_for(peer));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = harness.call("submit_generation", submit_args(c.request, c.credentials));
        EXPECT_FALSE(answer.resolved);
        EXPECT_EQ(answer.error(), c.error);
    }
    // Checked once after all the cases: not one of the refusals may have reached the peer.
    EXPECT_EQ(peer.server().count(), 0u);
}

TEST(KlingSubmit, ReplyCodesAndStatuses) {
    struct Case {
        const char* what;
        int status;
        const char* body;
        const char* error;  // nullptr: Queued with task id "t"
    };
    // A submit fails when the HTTP status is no success or when "code" is a non-zero integer that
    // fits a signed 64-bit number. Anything else in "code", such as "1", 1.5, null or
    // 18446744073709551615, counts as 0. A message that is not text gives "Unknown Kling error".
    // The missing task_id error quotes the reply as written out again, with members sorted, so
    // "message" moves behind "data".
    const Case cases[] = {
        {"non-zero code on 200", 200, R"({"code":1200,"message":"Invalid parameter"})",
         "Kling API error (200 OK): Invalid parameter"},
        {"code 0 on a server error", 500, R"({"code":0,"data":{"task_id":"t"}})",
         "Kling API error (500 Internal Server Error): Unknown Kling error"},
        {"authentication failure", 401, R"({"code":1000,"message":"Authorization failed"})",
         "Kling API error (401 Unauthorized): Authorization failed"},
        {"status without a standard phrase", 599, R"({"code":0,"message":7})",
         "Kling API error (599 <unknown status code>): Unknown Kling error"},
        {"negative code", 200, R"({"code":-1,"message":"no"})", "Kling API error (200 OK): no"},
        {"largest signed code", 200, R"({"code":9223372036854775807})",
         "Kling API error (200 OK): Unknown Kling error"},
        {"code as text counts as 0", 200, R"({"code":"0","data":{"task_id":"t"}})", nullptr},
        {"code as text 1 counts as 0", 200, R"({"code":"1","data":{"task_id":"t"}})", nullptr},
        {"fractional code counts as 0", 200, R"({"code":1.5,"data":{"task_id":"t"}})", nullptr},
        {"code beyond 64 bits counts as 0", 200, R"({"code":18446744073709551615,"data":{"task_id":"t"}})", nullptr},
        {"null code counts as 0", 201, R"({"code":null,"data":{"task_id":"t"}})", nullptr},
        {"numeric task id", 200, R"({"code":0,"message":"ok","data":{"task_id":42}})",
         R"(Kling response missing task_id: {"code":0,"data":{"task_id":42},"message":"ok"})"},
        {"data not an object", 200, R"({"data":"x"})", R"(Kling response missing task_id: {"data":"x"})"},
    };
    ScriptedPeer peer;
    Harness harness(settings_for(peer));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Scripts the same path anew for each case, so it must come before the call.
        peer.reply(kTaskPath, c.status, c.body);
        const auto answer = harness.call("submit_generation", submit_args(generation()));
        if (c.error) {
            EXPECT_FALSE(answer.resolved);
            EXPECT_EQ(answer.error(), c.error);
        } else {
            // ASSERT, because reading request_id from a rejected answer would make no sense.
            ASSERT_TRUE(answer.resolved) << answer.text;
            EXPECT_EQ(answer.json().at("request_id"), "t");
        }
    }
}

TEST(KlingSubmit, TransportAndDecodingFailures) {
    ScriptedPeer peer;
    // The body is parsed before the status is judged, so an HTML page with 502 is reported as a
    // parse failure and not as a Kling API error.
    peer.reply(kTaskPath, 502, "<html><body>Bad Gateway</body></html>", "text/html");
    Harness harness(settings_for(peer));
    auto answer = harness.call("submit_generation", submit_args(generation()));
    EXPECT_FALSE(answer.resolved);
    EXPECT_TRUE(answer.error().starts_with("Failed to parse Kling response: ")) << answer.error();

    auto gone = orvix_lib::Settings::builtin();
    {
        // The server exists only inside this block, while the settings keep its address. The
        // submit has to come after the block, when the server is gone, so that the connection
        // fails.
        orvix_test::LoopbackServer closed;
        ASSERT_TRUE(gone.set("KLING_API_BASE", closed.url()).has_value());
    }
    Harness unreachable(gone);
    answer = unreachable.call("submit_generation", submit_args(generation()));
    EXPECT_FALSE(answer.resolved);
    EXPECT_TRUE(answer.error().starts_with("Kling submit failed: ")) << answer.error();
    // The transport error must not carry the key or token along.
    expect_no_secrets(answer.error());
}

TEST(KlingSubmit, PeerEchoingTheCredentialsIsRedacted) {
    orvix_test::LoopbackServer echo;
    // The reply depends on the request, as the token is new for each call, so this needs a handler
    // of its own and not a scripted reply.
    echo.server().Post(kTaskPath, [](const httplib::Request& req, httplib::Response& res) {
        res.status = 401;
        const json reply = {{"code", 1001},
                            {"message", "rejected " + req.get_header_value("Authorization") + " for " + kCredentials}};
        res.set_content(reply.dump(), "application/json");
    });
    auto settings = orvix_lib::Settings::builtin();
    ASSERT_TRUE(settings.set("KLING_API_BASE", echo.url()).has_value());
    Harness harness(settings);
    const auto answer = harness.call("submit_generation", submit_args(generation()));
    EXPECT_FALSE(answer.resolved);
    // The header value already starts with "Bearer ", and only the token behind it is replaced.
    // The credentials pair turns into one "[redacted]", not two around a colon.
    EXPECT_EQ(answer.error(), "Kling API error (401 Unauthorized): rejected Bearer [redacted] for [redacted]");
    expect_no_secrets(answer.text);
}

TEST(KlingClient, ShortKeyPartsLeaveMessagesWhole) {
    ScriptedPeer peer;
    peer.reply(kTaskPath, 401, R"({"code":1000,"message":"invalid key"})");
    peer.reply("/v1/videos/image2video/t", 200, R"({"code":0,"data":{"task_status":"failed"}})");
    Harness harness(settings_for(peer));
    // "a:b" is a valid pair, both sides being non-empty. Replacing every "a" would turn "invalid
    // key" into "inv[redacted]lid key", so parts this short must not be redacted.
    auto answer = harness.call("submit_generation", submit_args(generation(), "a:b"));
    EXPECT_EQ(answer.error(), "Kling API error (401 Unauthorized): invalid key");
    // The same holds on the poll path, where "Generation failed" also contains an "a".
    answer = harness.call("poll_status", poll_args("kling", "t", "a:b"));
    EXPECT_EQ(answer.text, R"({"status":"FAILED","video_url":null,"error":"Generation failed"})");
}

TEST(KlingPoll, TaskAddress) {
    ScriptedPeer peer;
    Harness harness(settings_for(peer));
    struct Case {
        const char* what;
        std::string task;
        std::string path;
    };
    // A full address is requested as it stands, query included. Other text is taken as a task id
    // and appended to the submit path. The comparison respects letter case, hence "HTTP-9" is an
    // id.
    const Case cases[] = {
        {"bare task id", "task-9", "/v1/videos/image2video/task-9"},
        {"full address used unchanged", peer.url("/elsewhere/task-9?x=1"), "/elsewhere/task-9?x=1"},
        {"HTTP in capitals is a task id", "HTTP-9", "/v1/videos/image2video/HTTP-9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = harness.call("poll_status", poll_args("kling", c.task));
        EXPECT_TRUE(answer.resolved) << answer.text;  // the peer's 404 JSON is mapped like any reply
        const auto sent = peer.server().last();
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.path, c.path);
        // A poll is a GET without a body, so it declares no content type.
        EXPECT_FALSE(sent.has_header("Content-Type"));
        expect_valid_bearer(sent);
    }
    // "kling-o3" polls the same way, at the response address; the status address is never read.
    const auto answer = harness.call("poll_status", poll_args("kling-o3", peer.url("/v1/videos/image2video/o3")));
    EXPECT_TRUE(answer.resolved) << answer.text;
    EXPECT_EQ(peer.server().last().path, "/v1/videos/image2video/o3");
    // The three cases and the call above make four, one request per poll.
    EXPECT_EQ(peer.server().count(), 4u);
}

TEST(KlingPoll, RepliesMapToPollResponses) {
    struct Case {
        const char* what;
        int status;
        const char* body;
        const char* answer;
    };
    // What Kling reports as an error still resolves, as a job with status FAILED, where a submit
    // would reject. A non-zero code wins over the task state, even over "succeed". Only the exact
    // lower-case "succeed" means COMPLETED, with the first video's url, or "" if there is none.
    // Other states are upper-cased and passed on, which can lengthen the text: "straße" becomes
    // "STRASSE". A missing or non-text state gives UNKNOWN.
    const Case cases[] = {
        {"non-zero code on 401 is a failed job", 401, R"({"code":1004,"message":"token expired"})",
         R"({"status":"FAILED","video_url":null,"error":"token expired"})"},
        {"non-zero code without a message", 200, R"({"code":5,"data":{"task_status":"succeed"}})",
         R"({"status":"FAILED","video_url":null,"error":"Unknown Kling error"})"},
        {"failed task with its reason", 200, R"({"code":0,"data":{"task_status":"failed","task_status_msg":"nsfw"}})",
         R"({"status":"FAILED","video_url":null,"error":"nsfw"})"},
        {"failed task without a reason", 200, R"({"data":{"task_status":"failed","task_status_msg":3}})",
         R"({"status":"FAILED","video_url":null,"error":"Generation failed"})"},
        {"finished task", 200,
         R"({"code":0,"data":{"task_status":"succeed","task_result":)"
         R"({"videos":[{"id":"v","url":"https://v/1.mp4"},{"url":"https://v/2.mp4"}]}}})",
         R"({"status":"COMPLETED","video_url":"https://v/1.mp4","error":null})"},
        {"finished task without videos", 200, R"({"data":{"task_status":"succeed","task_result":{"videos":[]}}})",
         R"({"status":"COMPLETED","video_url":"","error":null})"},
        {"finished task whose url is not text", 200,
         R"({"data":{"task_status":"succeed","task_result":{"videos":[{"url":null}]}}})",
         R"({"status":"COMPLETED","video_url":"","error":null})"},
        {"other state upper-cased", 200, R"({"code":0,"data":{"task_status":"processing"}})",
         R"({"status":"PROCESSING","video_url":null,"error":null})"},
        {"state compared before upper-casing", 200, R"({"data":{"task_status":"Succeed"}})",
         R"({"status":"SUCCEED","video_url":null,"error":null})"},
        {"upper-casing is Unicode", 200, R"({"data":{"task_status":"straße-é"}})",
         R"({"status":"STRASSE-É","video_url":null,"error":null})"},
        {"state missing", 200, R"({"code":0,"data":{}})", R"({"status":"UNKNOWN","video_url":null,"error":null})"},
        {"state not text", 200, R"({"data":{"task_status":1}})",
         R"({"status":"UNKNOWN","video_url":null,"error":null})"},
        {"reply not an object", 200, R"([1,2])", R"({"status":"UNKNOWN","video_url":null,"error":null})"},
    };
    ScriptedPeer peer;
    Harness harness(settings_for(peer));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        peer.reply("/v1/videos/image2video/t", c.status, c.body);
        const auto answer = harness.call("poll_status", poll_args("kling", "t"));
        ASSERT_TRUE(answer.resolved) << answer.text;
        // The whole text is compared, so unused members must be present as null and in this order.
        EXPECT_EQ(answer.text, c.answer);
    }
}

TEST(KlingPoll, Failures) {
    ScriptedPeer peer;
    peer.reply("/v1/videos/image2video/t", 200, "<!doctype html><p>maintenance</p>", "text/html");
    Harness harness(settings_for(peer));

    // Credentials are checked before the request is made, so the scripted page is still unread and
    // the count stays 0.
    auto answer = harness.call("poll_status", poll_args("kling", "t", "no-colon"));
    EXPECT_EQ(answer.error(), "Kling credentials must be supplied as \"access_key:secret_key\"");
    EXPECT_EQ(peer.server().count(), 0u);

    // Status 200 does not help a body that is not JSON: unlike an error code from Kling, this
    // rejects the call.
    answer = harness.call("poll_status", poll_args("kling", "t"));
    EXPECT_FALSE(answer.resolved);
    EXPECT_TRUE(answer.error().starts_with("Failed to parse Kling poll response: ")) << answer.error();

    // As a full address, this is contacted directly and bypasses the peer. The test relies on
    // nothing listening on loopback port 1.
    answer = harness.call("poll_status", poll_args("kling", "http://127.0.0.1:1/v1/videos/image2video/t"));
    EXPECT_FALSE(answer.resolved);
    EXPECT_TRUE(answer.error().starts_with("Kling poll failed: ")) << answer.error();
    expect_no_secrets(answer.text);
}
