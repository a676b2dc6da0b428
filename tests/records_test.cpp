// Reading the request records from JSON and writing the response records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/records.hpp"
#include "util/json_text.hpp"

using nlohmann::json;
using namespace orvix_lib::api;

namespace {

// Pins how request records are read from JSON and how response records are written, down to the
// exact error texts and output strings. A reader answers either a record or an error message, so
// the tests check which one they got before they look inside. The generation request cases in
// object form start from this text, which holds the six required strings and leaves out the two
// optional members, and six_with changes one member at a time. Records may also arrive as arrays,
// where the position of an element takes the place of its key.
const char* kSixStrings =
    R"({"model":"fast","first_frame_base64":"a","last_frame_base64":"b","prompt":"","duration":"5","aspect_ratio":"16:9"})";

// Parses the text afresh on each call, so no case sees another's change. Assigning through the key
// replaces a member that is there, such as "model", and adds one that is not, such as "cfg_scale".
json six_with(const std::string& key, const json& value) {
    json object = json::parse(kSixStrings);
    object[key] = value;
    return object;
}

TEST(Records, GenerationRequestReadsTheObjectForm) {
    auto request = read_generation_request(json::parse(kSixStrings));
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->model, "fast");
    EXPECT_EQ(request->prompt, "");
    EXPECT_FALSE(request->negative_prompt);
    EXPECT_FALSE(request->cfg_scale);

    // An integer is accepted where a floating-point number is expected: 1 reads as 1.0.
    auto with_int = read_generation_request(six_with("cfg_scale", 1));
    ASSERT_TRUE(with_int);
    EXPECT_EQ(with_int->cfg_scale, 1.0);
    // Null in an optional member reads the same as leaving it out. In a required member it is an
    // error, as the "null required" case below shows.
    auto with_null = read_generation_request(six_with("cfg_scale", nullptr));
    ASSERT_TRUE(with_null);
    EXPECT_FALSE(with_null->cfg_scale);
    // A key that the record does not know is skipped whatever its value, here an array.
    auto with_extra = read_generation_request(six_with("zzz", json::array({1, 2})));
    ASSERT_TRUE(with_extra);
    auto with_negative = read_generation_request(six_with("negative_prompt", "blur"));
    ASSERT_TRUE(with_negative);
    EXPECT_EQ(with_negative->negative_prompt, "blur");
}

// The messages are compared whole, so the wording, the quoting and the backticks around values are
// all part of what the readers must keep.
TEST(Records, ReaderMessages) {
    struct Case {
        const char* what;
        json value;
        const char* message;
    };
    json two_bad = six_with("duration", 5);
    two_bad["aspect_ratio"] = false;  // sorts before "duration": named first
    // Two members are missing here. "aspect_ratio" sorts before "model", yet the message must name
    // "model": missing fields are looked for in declaration order, while wrong types are found in
    // the sorted order in which nlohmann::json holds its keys.
    json no_model = json::parse(kSixStrings);
    no_model.erase("model");
    no_model.erase("aspect_ratio");
    // An object may leave out the optional members, but an array may not: six elements are refused
    // although they cover all the required fields. Elements are read before the length is judged,
    // so ["m",1] complains about the integer 1 and not about having two elements. Floats are shown
    // without an exponent and with a fraction, so 1e21 becomes a 1 with 21 zeros and ".0".
    const Case cases[] = {
        {"cfg_scale as a string", six_with("cfg_scale", "0.5"), "invalid type: string \"0.5\", expected f64"},
        {"cfg_scale as a boolean", six_with("cfg_scale", true), "invalid type: boolean `true`, expected f64"},
        {"duration as a number", six_with("duration", 5), "invalid type: integer `5`, expected a string"},
        {"negative integer", six_with("prompt", -7), "invalid type: integer `-7`, expected a string"},
        {"float with fraction", six_with("prompt", 2.5), "invalid type: floating point `2.5`, expected a string"},
        {"float without fraction", json::parse(R"({"model":1.0})"),
         "invalid type: floating point `1.0`, expected a string"},
        {"float in exponent form", json::parse(R"({"model":1e21})"),
         "invalid type: floating point `1000000000000000000000.0`, expected a string"},
        {"small float", json::parse(R"({"model":1.5e-7})"),
         "invalid type: floating point `0.00000015`, expected a string"},
        {"null required", six_with("model", nullptr), "invalid type: null, expected a string"},
        {"negative_prompt as a number", six_with("negative_prompt", 3), "invalid type: integer `3`, expected a string"},
        {"array member", six_with("model", json::array()), "invalid type: sequence, expected a string"},
        {"string with escapes", six_with("cfg_scale", "a\"b\n"), "invalid type: string \"a\\\"b\\n\", expected f64"},
        {"object member", six_with("model", json::object()), "invalid type: map, expected a string"},
        {"first failing key in sorted order", two_bad, "invalid type: boolean `false`, expected a string"},
        {"first missing field in declaration order", no_model, "missing field `model`"},
        {"empty object", json::object(), "missing field `model`"},
        {"string in place of the record", "x", "invalid type: string \"x\", expected struct GenerationRequest"},
        {"number in place of the record", 5, "invalid type: integer `5`, expected struct GenerationRequest"},
        {"boolean in place of the record", true, "invalid type: boolean `true`, expected struct GenerationRequest"},
        {"null in place of the record", nullptr, "invalid type: null, expected struct GenerationRequest"},
        {"six elements", json::parse(R"(["m","a","b","p","5","16:9"])"),
         "invalid length 6, expected struct GenerationRequest with 8 elements"},
        {"nine elements", json::parse(R"(["m","a","b","p","5","16:9",null,null,1])"),
         "invalid length 9, expected fewer elements in array"},
        {"wrong element before the length", json::parse(R"(["m",1])"), "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto read = read_generation_request(c.value);
        // This has to stop the test on failure, because the next line reads the error, which
        // exists only when the read was refused.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.message);
    }
}

// An array must give all eight elements, with null standing for an optional field that is not set.
// The first request ends in two nulls and so has neither a negative prompt nor a scale; the second
// fills both places.
TEST(Records, ArrayFormReadsFieldsInDeclarationOrder) {
    auto request = read_generation_request(json::parse(R"(["m","a","b","p","5","16:9",null,null])"));
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->model, "m");
    EXPECT_EQ(request->aspect_ratio, "16:9");
    EXPECT_FALSE(request->negative_prompt);
    EXPECT_FALSE(request->cfg_scale);

    auto full = read_generation_request(json::parse(R"(["m","a","b","p","5","1:1","n",0.5])"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->negative_prompt, "n");
    EXPECT_EQ(full->cfg_scale, 0.5);

    auto poll = read_poll_request(json::parse(R"(["kling","s","r","k"])"));
    ASSERT_TRUE(poll);
    EXPECT_EQ(*poll, (PollRequest{"kling", "s", "r", "k"}));
}

TEST(Records, UpscaleAndPollReaders) {
    struct Case {
        const char* what;
        // Chooses the reader for the case: true for poll requests, false for upscale requests.
        bool poll;
        json value;
        const char* message;
    };
    const Case cases[] = {
        {"empty upscale", false, json::object(), "missing field `video_url`"},
        {"empty poll", true, json::object(), "missing field `provider`"},
        {"short upscale array", false, json::parse(R"(["v","u"])"),
         "invalid length 2, expected struct UpscaleRequest with 4 elements"},
        {"long poll array", true, json::parse(R"(["a","b","c","d","e"])"),
         "invalid length 5, expected fewer elements in array"},
        {"poll as a number", true, 1.5, "invalid type: floating point `1.5`, expected struct PollRequest"},
        {"upscale key null", false, json::parse(R"({"video_url":"v","upscaler":"u","target":"t","api_key":null})"),
         "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The two readers answer results of different types, so the error is taken out inside each
        // branch to give the conditional expression one common type.
        const auto error = c.poll ? read_poll_request(c.value).error() : read_upscale_request(c.value).error();
        EXPECT_EQ(error, c.message);
    }
    // The keys stand in another order than the fields, and "x" is unknown; neither matters in the
    // object form. The expected record lists its values in declaration order.
    auto upscale = read_upscale_request(json::parse(R"({"api_key":"k","target":"4k","upscaler":"topaz","video_url":"v","x":1})"));
    ASSERT_TRUE(upscale);
    EXPECT_EQ(*upscale, (UpscaleRequest{"v", "topaz", "4k", "k"}));
}

// The output is compared as text because parsing it back into json would lose the member order,
// which is part of what is checked.
TEST(Records, WritersKeepDeclarationOrderAndNulls) {
    // The alternative held by the response decides the "type" member, which is written first,
    // ahead of the alternative's own fields.
    EXPECT_EQ(to_json_text(SubmitResponse{DirectResult{"https://v/1.mp4", "kling"}}),
              R"({"type":"Direct","video_url":"https://v/1.mp4","provider":"kling"})");
    EXPECT_EQ(to_json_text(SubmitResponse{QueueResponse{"id\"1", "s", "r", "topaz"}}),
              R"({"type":"Queued","request_id":"id\"1","status_url":"s","response_url":"r","provider":"topaz"})");
    // Empty optionals are written as null instead of being left out, so a poll response has the
    // same three members in every state.
    EXPECT_EQ(to_json_text(PollResponse{"IN_PROGRESS", std::nullopt, std::nullopt}),
              R"({"status":"IN_PROGRESS","video_url":null,"error":null})");
    EXPECT_EQ(to_json_text(PollResponse{"FAILED", std::nullopt, "boom\n"}),
              R"({"status":"FAILED","video_url":null,"error":"boom\n"})");
}

TEST(Records, FloatTextMatchesTheShortestRoundTrip) {
    // A whole number keeps its ".0", which tells it from an integer, and negative zero keeps its
    // sign. The sum 0.1 + 0.2 is not the double nearest to 0.3, so it needs all 17 digits to read
    // back as the same value.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"}, {-0.0, "-0.0"}, {0.5, "0.5"}, {1.0, "1.0"}, {123.456, "123.456"}, {-2.5e-3, "-0.0025"},
        {1e15, "1000000000000000.0"}, {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(orvix_lib::util::float_text(value), text);
    }
}

}  // namespace
