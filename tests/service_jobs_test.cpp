// Frame upload, generation and upscale jobs: which replies are successes and which error text each
// failure gives.
#include <gtest/gtest.h>

#include "support/service_peer.hpp"

namespace {

using namespace orvix_test;
using nlohmann::json;

// The braces mark where page_error puts the status; the rest must match the application's message
// word for word, because the rows compare it whole.
const std::string kPageError =
    "Server error (HTTP {}): Cloudflare returned an error page. The request may have timed out.";

// Works on a copy, so the shared template keeps its braces for the next call. With 503 the text
// begins "Server error (HTTP 503)". If the template lost its braces, find would return npos and
// replace would throw.
std::string page_error(int status) {
    std::string text = kPageError;
    return text.replace(text.find("{}"), 2, std::to_string(status));
}

// Resolves with the URL string alone, not with the whole reply. The checks run in order: the body
// must parse, the status must be a success, then url must be a string. So a url at 400 is still a
// failed upload, an error string at 200 is reported as a missing url, and an empty url passes. An
// HTML page gets the parse message here, even at 503.
TEST(ServiceJobs, UploadAnswersTheUrlOfASuccessfulReply) {
    ServicePeer peer;
    expect_replies(
        peer, "server_upload_frame", {{"authToken", "tok"}, {"frameBase64", "data:image/jpeg;base64,AA=="}},
        {
            {"url at 200", 200, R"({"url":"https://f/1.jpg","id":1})", ok(R"("https://f/1.jpg")")},
            {"empty url", 200, R"({"url":""})", ok(R"("")")},
            {"url at 201", 201, R"({"url":"https://f/2.jpg"})", ok(R"("https://f/2.jpg")")},
            {"url not a string", 200, R"({"url":5})", error("No url in upload response")},
            {"no url", 200, R"({"error":"x"})", error("No url in upload response")},
            {"null", 200, "null", error("No url in upload response")},
            {"bare string", 200, R"("https://f/3.jpg")", error("No url in upload response")},
            {"error string at 500", 500, R"({"error":"Storage unavailable"})", error("Storage unavailable")},
            {"empty error string", 500, R"({"error":""})", error("")},
            {"error object", 500, R"({"error":{"code":1}})", error("Frame upload failed")},
            {"no error member", 500, R"({"message":"x"})", error("Frame upload failed")},
            {"url at 400", 400, R"({"url":"https://f/4.jpg"})", error("Frame upload failed")},
            {"HTML page at 200", 200, kHtmlPage, error_starting("Failed to parse upload response: "), "text/html"},
            {"HTML page at 503", 503, kHtmlPage, error_starting("Failed to parse upload response: "), "text/html"},
            {"empty body at 200", 200, "", error_starting("Failed to parse upload response: ")},
            {"empty body at 204", 204, "", error_starting("Failed to parse upload response: ")},
        });
}

// The two frame fields take the URLs that an upload returned, despite their names, and the
// duration is a string, not a number.
const json kGenerate = {{"authToken", "tok"},
                        {"request",
                         {{"model", "kling-v2"},
                          {"first_frame_base64", "https://f/a.jpg"},
                          {"last_frame_base64", "https://f/b.jpg"},
                          {"prompt", ""},
                          {"duration", "5"},
                          {"aspect_ratio", "16:9"}}}};

// Any JSON at a success status is passed on unchanged, be it an array, a bare string or an object
// with an error member. At other statuses only a string error is quoted, and anything else gives
// the fixed text. An HTML page is recognised before the status matters, so it fails at 200 as
// well. Other text that does not parse, such as "Bad Request", gets the parse message with its
// status.
TEST(ServiceJobs, GenerateSucceedsOnAnySuccessStatus) {
    ServicePeer peer;
    expect_replies(
        peer, "server_generate", kGenerate,
        {
            {"job started", 200, R"({"generation_id":"g1","status":"processing"})",
             ok(R"({"generation_id":"g1","status":"processing"})")},
            {"finished at once", 201, R"({"status":"completed","video_url":"https://v/1.mp4"})",
             ok(R"({"status":"completed","video_url":"https://v/1.mp4"})")},
            {"array", 200, "[1,2]", ok("[1,2]")},
            {"bare string", 200, R"("queued")", ok(R"("queued")")},
            {"error member ignored at 200", 200, R"({"error":"x"})", ok(R"({"error":"x"})")},
            {"error string at 402", 402, R"({"error":"Insufficient credits"})", error("Insufficient credits")},
            {"Unauthorized at 401", 401, R"({"error":"Unauthorized"})", error("Unauthorized")},
            {"empty error string", 402, R"({"error":""})", error("")},
            {"only a message", 500, R"({"message":"boom"})", error("Generation failed")},
            {"error number", 500, R"({"error":1})", error("Generation failed")},
            {"error page at 503", 503, kHtmlPage, error(page_error(503)), "text/html"},
            {"error page at 200", 200, kHtmlPage, error(page_error(200)), "text/html"},
            {"not JSON at 400", 400, "Bad Request", error_starting("Failed to parse response (HTTP 400): "),
             "text/plain"},
        });
}

// A failed job and a refused poll both resolve, so the caller must read status and error from the
// body. Rejection is left for replies that are not JSON: an HTML page gets the page text, while an
// empty body gets the parse message with the status.
TEST(ServiceJobs, APollReplyOfAnyStatusIsAResult) {
    ServicePeer peer;
    expect_replies(peer, "server_poll", {{"authToken", "tok"}, {"generationId", "g1"}},
                   {
                       {"running", 200, R"({"status":"processing"})", ok(R"({"status":"processing"})")},
                       {"failed at 200", 200, R"({"error":"Model error","status":"failed"})",
                        ok(R"({"error":"Model error","status":"failed"})")},
                       {"only an error at 404", 404, R"({"error":"Not found"})", ok(R"({"error":"Not found"})")},
                       {"Unauthorized at 401", 401, R"({"error":"Unauthorized"})", ok(R"({"error":"Unauthorized"})")},
                       {"error page at 200", 200, kHtmlPage, error(page_error(200)), "text/html"},
                       {"empty body at 200", 200, "", error_starting("Failed to parse response (HTTP 200): ")},
                   });
}

// Shares the rules of generation, with its own fixed text for failures that bring no error string;
// an array holding "error" is no object and so gets that text too. A reply without job handles
// still resolves, so the caller has to check for them before polling.
TEST(ServiceJobs, SubmitUpscaleSucceedsOnAnySuccessStatus) {
    ServicePeer peer;
    // The last two rows show how widely an error page is recognised: a minimal HTML document
    // counts, and so does the bare text "error code: 524" sent as text/plain.
    expect_replies(
        peer, "server_submit_upscale",
        {{"authToken", "tok"}, {"videoUrl", "https://v/1.mp4"}, {"upscaler", "topaz"}, {"target", "4k"}},
        {
            {"job handles", 200, R"({"response_url":"https://q/r","status_url":"https://q/s"})",
             ok(R"({"response_url":"https://q/r","status_url":"https://q/s"})")},
            {"without handles", 200, R"({"status":"queued"})", ok(R"({"status":"queued"})")},
            {"error string at 402", 402, R"({"error":"Insufficient credits"})", error("Insufficient credits")},
            {"error number at 500", 500, R"({"error":5})", error("Upscale submission failed")},
            {"no error member", 500, "{}", error("Upscale submission failed")},
            {"no object", 500, R"(["error"])", error("Upscale submission failed")},
            {"error page at 200", 200, "<html><body>error</body></html>", error(page_error(200)), "text/html"},
            {"error code text at 524", 524, "error code: 524", error(page_error(524)), "text/plain"},
        });
}

// Like the generation poll, this resolves with whatever JSON arrives, so a failed job at 200 and
// an error at 404 are both results for the caller to interpret. An HTML page rejects with the page
// text and the status it came with, 502 in this case.
TEST(ServiceJobs, AnUpscalePollReplyOfAnyStatusIsAResult) {
    ServicePeer peer;
    expect_replies(
        peer, "server_poll_upscale", {{"authToken", "tok"}, {"statusUrl", "https://q/s"}, {"responseUrl", "https://q/r"}},
        {
            {"done", 200, R"({"status":"completed","video_url":"https://v/2.mp4"})",
             ok(R"({"status":"completed","video_url":"https://v/2.mp4"})")},
            {"failed at 200", 200, R"({"status":"failed"})", ok(R"({"status":"failed"})")},
            {"only an error at 404", 404, R"({"error":"Not found"})", ok(R"({"error":"Not found"})")},
            {"error page at 502", 502, kHtmlPage, error(page_error(502)), "text/html"},
        });
}

}  // namespace
