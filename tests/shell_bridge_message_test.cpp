// Reading the page's bridge message from its JSON text without building it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>

#include "shell/bridge_message.hpp"

namespace {

using nlohmann::json;
using orvix_lib::shell::BridgeCall;
using orvix_lib::shell::read_bridge_call;

// The message parsed whole, as a JSON library reads it: the answer the scanner must agree with.
std::optional<std::pair<std::string, json>> parsed_whole(const std::string& text) {
    // With exceptions turned off, malformed text gives a discarded value rather than a throw. A
    // discarded value is not an object, so the next test turns it into nullopt like any other
    // refused message.
    const auto message = json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) return std::nullopt;
    // A missing args and a null args both become an empty object. For
    // {"cmd":"open_folder","args":null} the expected pair is "open_folder" and {}, so the scanner
    // has to report an empty object there too.
    const auto args = message.contains("args") && !message["args"].is_null() ? message["args"] : json::object();
    return std::pair{message["cmd"].get<std::string>(), args};
}

// Each text goes through both readers, which must agree on acceptance, name and arguments.
// Repeated keys follow the library's rule that the last one wins: the message with cmd "first"
// then "last" must give "last" and {"b":2}, and one whose second args is null must give {}.
TEST(BridgeMessage, AgreesWithAWholeParseOnEveryShapeOfMessage) {
    const char* messages[] = {
        R"({"cmd":"app.version","args":{}})",
        R"({"cmd":"check_ffmpeg_status"})",
        R"({"cmd":"open_folder","args":null})",
        R"({"args":{"path":"/a \"b\" {c} [d] \\e"},"cmd":"open_folder"})",
        R"({"cmd":"save_history","args":{"entries":[{"id":"1","results":[{"x":[1,2,{"y":"]}"}]}]}]}})",
        R"({"cmd":"x","args":"a string"})",
        R"({"cmd":"x","args":[1,2]})",
        R"({"cmd":"x","args":-1.5e3})",
        R"({"cmd":"x","args":true})",
        R"({"cmd":"x","args":{},"extra":{"cmd":"inner"},"more":[null]})",
        R"({"cmd":"first","cmd":"last","args":{"a":1},"args":{"b":2}})",
        R"({"cmd":"x","args":{"a":1},"args":null})",
        R"( { "cmd" : "spaced" , "args" : { "a" : [ 1 , 2 ] } } )",
        R"({"cmd":"q\"uote\\back\/slash\n\t\u00e9\ud83d\ude00"})",
        R"({"c\u006dd":"escaped key"})",
        R"({"cmd":""})",
        // Not a call: no name, or a name that is not a string.
        R"({"args":{}})",
        R"({"cmd":1,"args":{}})",
        R"({"cmd":null})",
        R"({"cmd":"x","cmd":["y"]})",
        R"({"cmd":{"cmd":"x"}})",
        R"(["cmd","x"])",
        R"("cmd")",
        R"(null)",
        R"({})",
    };
    for (const std::string text : messages) {
        SCOPED_TRACE(text);
        const auto expected = parsed_whole(text);
        const auto call = read_bridge_call(text);
        // The two must accept or refuse together. ASSERT is needed because the lines below read
        // expected without checking it again.
        ASSERT_EQ(call.has_value(), expected.has_value()) << (call ? call->name : call.error());
        if (!call) {
            EXPECT_EQ(call.error(), "invalid message: expected {cmd, args}");
            continue;
        }
        EXPECT_EQ(call->name, expected->first);
        // The scanner hands back the arguments as text, so they are parsed before comparing.
        // Spacing, as in the spaced message, then makes no difference.
        EXPECT_EQ(json::parse(call->args_json), expected->second) << call->args_json;
    }
}

TEST(BridgeMessage, TextThatIsNotOneWholeObjectIsRefused) {
    // Every cut-off form of a message, and text that breaks the top level's form.
    const std::string whole = R"({"cmd":"save_history","args":{"entries":[{"a":"x\"}"}]}})";
    // The loop stops one short of the full length, so the complete message is never tried. The
    // string value holds an escaped quote and a brace, so some cuts end just after a brace that
    // closes nothing.
    for (size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(whole.substr(0, size));
        EXPECT_FALSE(read_bridge_call(whole.substr(0, size)).has_value());
    }
    for (const char* text : {R"({"cmd":"x"} trailing)", R"({"cmd":"x",})", R"({,"cmd":"x"})", R"({"cmd" "x"})",
                             R"({"cmd":"x" "args":{}})", R"({cmd:"x"})",
                             "{\"cmd\":\"raw\ncontrol\"}", R"({"cmd":"\ud83d"})", R"({"cmd":"\ude00"})",
                             R"({"cmd":"\x"})", R"({"cmd":"\u12"})", R"({"cmd":"x","args":})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_bridge_call(text).has_value());
        // Holding the library to the same refusal keeps the list honest: a text that was in fact
        // valid JSON with a string cmd would fail here instead of demanding a wrong refusal.
        EXPECT_FALSE(parsed_whole(text).has_value()) << "the whole parse agrees";
    }
}

}  // namespace
