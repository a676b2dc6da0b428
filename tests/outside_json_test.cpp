// Every command that reads JSON from a peer (the product's web service, Kling, fal) answers a reply
// the JSON library cannot hold with its own parse message, never with an escaped library error.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/harness.hpp"
#include "support/scripted_peer.hpp"

namespace {

using nlohmann::json;
using orvix_test::Harness;
using orvix_test::ScriptedPeer;

const json kGeneration = {{"model", "kling"},        {"first_frame_base64", "https://f/a.png"},
                          {"last_frame_base64", "https://f/b.png"}, {"prompt", "pan"},
                          {"duration", "5"},             {"aspect_ratio", "16:9"},
                          {"negative_prompt", "blur"},   {"cfg_scale", 0.5}};

orvix_lib::Settings settings_for(const ScriptedPeer& peer) {
    auto settings = orvix_lib::Settings::builtin();
    for (const char* name : {"SERVICE_BASE_URL", "KLING_API_BASE", "FAL_QUEUE_BASE"}) {
        EXPECT_TRUE(settings.set(name, peer.url()).has_value());
    }
    return settings;
}

// Each command that reads JSON from a peer, the path its reply comes from, and its own parse
// message, which the library's text follows.
struct Command {
    const char* name;
    json args;
    const char* path;
    std::string message;
};

std::vector<Command> commands_reading(const ScriptedPeer& peer) {
    const auto fal_poll = json{{"request",
                                {{"provider", "topaz"},
                                 {"status_url", peer.url("/fal/status")},
                                 {"response_url", peer.url("/fal/result")},
                                 {"api_key", "k"}}}};
    return {
        {"server_login", {{"email", "a@b.c"}}, "/auth/login", "Failed to parse login response: "},
        {"server_verify", {{"token", "t"}}, "/auth/verify", "Failed to parse verify response: "},
        {"server_get_me", {{"authToken", "t"}}, "/auth/me", "Failed to parse response: "},
        {"server_get_credits", {{"authToken", "t"}}, "/credits", "Failed to parse response: "},
        {"server_create_checkout", {{"authToken", "t"}, {"pack", "p"}}, "/credits/checkout",
         "Failed to parse response: "},
        {"server_upload_frame", {{"authToken", "t"}, {"frameBase64", "f"}}, "/upload-frame",
         "Failed to parse upload response: "},
        {"server_generate", {{"authToken", "t"}, {"request", kGeneration}}, "/generate",
         "Failed to parse response (HTTP 200): "},
        {"server_poll", {{"authToken", "t"}, {"generationId", "g"}}, "/generate/poll",
         "Failed to parse response (HTTP 200): "},
        {"server_submit_upscale", {{"authToken", "t"}, {"videoUrl", "v"}, {"upscaler", "u"}, {"target", "4k"}},
         "/upscale", "Failed to parse response (HTTP 200): "},
        {"server_poll_upscale", {{"authToken", "t"}, {"statusUrl", "s"}, {"responseUrl", "r"}}, "/upscale/poll",
         "Failed to parse response (HTTP 200): "},
        {"submit_generation", {{"request", kGeneration}, {"apiKey", "access:secret"}}, "/v1/videos/image2video",
         "Failed to parse Kling response: "},
        {"poll_status",
         {{"request",
           {{"provider", "kling"},
            {"status_url", ""},
            {"response_url", peer.url("/v1/videos/image2video/t1")},
            {"api_key", "a:s"}}}},
         "/v1/videos/image2video/t1", "Failed to parse Kling poll response: "},
        {"submit_upscale",
         {{"request", {{"video_url", "https://v/t.mp4"}, {"upscaler", "topaz"}, {"target", "4k"}, {"api_key", "k"}}}},
         "/fal-ai/topaz/video", "Failed to parse upscale response: "},
        {"poll_status", fal_poll, "/fal/status", "Failed to parse poll response: "},
        {"poll_status", fal_poll, "/fal/result", "Failed to parse result: "},
    };
}

// Answers `body` from the command's path; fal's status says that the result is fetched next.
orvix_test::Answer call_with_reply(ScriptedPeer& peer, Harness& harness, const Command& command,
                                   const std::string& body) {
    peer.reply("/fal/status", 200, R"({"status":"COMPLETED"})");
    peer.reply(command.path, 200, body);
    return harness.call(command.name, command.args);
}

TEST(OutsideJson, NumbersBeyondADoubleFailWithTheCommandsParseMessage) {
    ScriptedPeer peer;
    Harness harness(settings_for(peer));
    const std::pair<const char*, std::string> bodies[] = {
        {"member", R"({"code":1e400})"},
        {"negative, in an array", "[1,-1e400]"},
        {"deep inside", R"({"data":{"task_id":"t","list":[{"x":[2e308]}]}})"},
    };
    for (const auto& command : commands_reading(peer)) {
        for (const auto& [what, body] : bodies) {
            SCOPED_TRACE(std::string(command.name) + " from " + command.path + ", " + what);
            orvix_test::expect_rejection(call_with_reply(peer, harness, command, body), command.message, true);
        }
    }
}

// Writing a value back out (into a message, or as the answer) recurses once per level of nesting.
// The calls run in a child process of their own, so that a crash shows as a failure of this test.
TEST(OutsideJson, RepliesNestedFarPastTheBoundFailWithTheCommandsParseMessage) {
    ScriptedPeer peer;
    Harness harness(settings_for(peer));
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int wrong = 0;
            for (const auto& command : commands_reading(peer)) {
                const auto answer = call_with_reply(peer, harness, command, deep);
                if (answer.resolved || answer.error() != command.message + "nesting deeper than 128 levels") {
                    std::fprintf(stderr, "%s from %s: %s\n", command.name, command.path, answer.text.c_str());
                    ++wrong;
                }
            }
            std::fprintf(stderr, "%d wrong\n", wrong);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^0 wrong\n$");
}

}  // namespace
