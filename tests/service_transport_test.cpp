// Failures before a reply can be judged: a request that cannot be sent, a body that breaks off.
#include <gtest/gtest.h>

#include "support/service_peer.hpp"

namespace {

using nlohmann::json;
using orvix_test::ServicePeer;

struct Command {
    const char* name;
    json args;
    const char* send_failure;  // the fixed text before the client's message
    // Fixed text used when the reply's head arrived but its body did not. The generate, upscale
    // and poll commands share one wording; the others have their own.
    const char* body_failure;
};

// Leaves out the optional members but has all the required ones, so the arguments are accepted and
// a failure can only come from the transport.
const json kRequest = {{"model", "m"},         {"first_frame_base64", "a"}, {"last_frame_base64", "b"},
                       {"prompt", ""},         {"duration", "5"},           {"aspect_ratio", "16:9"}};

// Lists ten commands with valid arguments. Login and verify carry no token, so the given one
// reaches only the other eight.
std::vector<Command> commands(const std::string& token) {
    return {
        {"server_login", {{"email", "a@b.c"}}, "Login request failed: ", "Failed to parse login response: "},
        {"server_verify", {{"token", "t"}}, "Verify request failed: ", "Failed to parse verify response: "},
        {"server_get_me", {{"authToken", token}}, "Request failed: ", "Failed to parse response: "},
        {"server_get_credits", {{"authToken", token}}, "Credits request failed: ", "Failed to parse response: "},
        {"server_create_checkout", {{"authToken", token}, {"pack", "pro"}}, "Checkout request failed: ",
         "Failed to parse response: "},
        {"server_upload_frame", {{"authToken", token}, {"frameBase64", "data:,"}}, "Frame upload request failed: ",
         "Failed to parse upload response: "},
        {"server_generate", {{"authToken", token}, {"request", kRequest}}, "Generate request failed: ",
         "Failed to read response body: "},
        {"server_poll", {{"authToken", token}, {"generationId", "g"}}, "Poll request failed: ",
         "Failed to read response body: "},
        {"server_submit_upscale", {{"authToken", token}, {"videoUrl", "v"}, {"upscaler", "u"}, {"target", "4k"}},
         "Upscale request failed: ", "Failed to read response body: "},
        {"server_poll_upscale", {{"authToken", token}, {"statusUrl", "s"}, {"responseUrl", "r"}},
         "Upscale poll failed: ", "Failed to read response body: "},
    };
}

// Every command that carries the token refuses it before a byte leaves: no request, no connection.
void expect_token_refused(const std::vector<std::string>& tokens, std::string_view why) {
    ServicePeer peer;
    for (const std::string& token : tokens) {
        for (const auto& command : commands(token)) {
            if (!command.args.contains("authToken")) continue;
            // Dumping the token as JSON shows line breaks and zero bytes as escapes in the trace.
            SCOPED_TRACE(std::string(command.name) + " with " + json(token).dump());
            orvix_test::expect_answer(
                peer.call(command.name, command.args),
                orvix_test::error(std::string(command.send_failure) +
                                  "invalid value for header `Authorization`: it holds " + std::string(why)));
        }
    }
    EXPECT_EQ(peer.server().count(), 0u);
    // Stricter than the count above: a connection that was opened and dropped without a request
    // would show up here.
    EXPECT_EQ(peer.server().connections(), 0u);
}

TEST(ServiceTransport, ATokenWithALineBreakSendsNothing) {
    expect_token_refused({"tok\r\nX-Injected: 1", "tok\n", "\rtok"}, "a line break");
}

TEST(ServiceTransport, ATokenWithAControlCharacterSendsNothing) {
    // The explicit length keeps the zero byte inside the first token. 7F is refused like the codes
    // below 20, but a tab is not listed, since a token ending in one is accepted and sent.
    expect_token_refused({std::string("a\0b", 3), "a\x01", "\x1f", "tok\x7f"}, "a control character");
}

TEST(ServiceTransport, AnUnreachableServiceFailsWithTheSendMessage) {
    ServicePeer peer;
    peer.server().stop();  // the port is closed now: every connection is refused
    for (const auto& command : commands("tok")) {
        SCOPED_TRACE(command.name);
        // Only the prefix is compared, because the rest is the client's own wording.
        orvix_test::expect_answer(peer.call(command.name, command.args),
                                  orvix_test::error_starting(command.send_failure));
    }
}

TEST(ServiceTransport, ABodyThatBreaksOffFailsWithTheReadMessage) {
    ServicePeer peer;
    // The head promises 100 bytes, then the connection closes after 12, whatever the status.
    auto cut_off = [](const httplib::Request&, httplib::Response& res) {
        // A success status, so the failure cannot be put down to the status.
        res.status = 200;
        // The 100 becomes the promised Content-Length. The provider writes the 12 bytes
        // `{"status":"c` and returns false, which makes the server give up and close the
        // connection. The client is then 88 bytes short and must report a read failure, not a
        // parse error on the fragment.
        res.set_content_provider(100, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write("{\"status\":\"c", 12);
            return false;
        });
    };
    peer.reply_with(cut_off);
    for (const auto& command : commands("tok")) {
        SCOPED_TRACE(command.name);
        orvix_test::expect_answer(peer.call(command.name, command.args),
                                  orvix_test::error_starting(command.body_failure));
    }
    // One request for each of the ten commands, so a body that breaks off is not followed by a
    // retry.
    EXPECT_EQ(peer.server().count(), 10u);
}

}  // namespace
