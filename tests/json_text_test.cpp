// The bounded reader of JSON from outside the program: the library's value or its message, the
// depth refused past the bound, and no shape of text that holds a reader's thread for long.
#include <gtest/gtest.h>

#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "util/json_text.hpp"

namespace {

using nlohmann::json;
using orvix_lib::util::read_json_bounded;

std::string nested(int levels, std::string_view inside = "") {
    return std::string(static_cast<size_t>(levels), '[') + std::string(inside) +
           std::string(static_cast<size_t>(levels), ']');
}

// What the library says of a text that it refuses, tag included: the reader's callers word their
// messages on it.
std::string library_message(const std::string& text) {
    try {
        [[maybe_unused]] const json value = json::parse(text);
    } catch (const json::exception& error) {
        return error.what();
    }
    ADD_FAILURE() << "the library reads " << text.substr(0, 60);
    return {};
}

TEST(JsonText, ReadsTheLibrarysValueOrGivesItsMessage) {
    enum Outcome { kValue, kFault, kTooDeep };
    struct Case {
        const char* what;
        std::string text;
        Outcome outcome;
    };
    const std::string deep_objects = [] {
        std::string text;
        for (int i = 0; i < 129; ++i) text += R"({"a":)";
        text += "1";
        for (int i = 0; i < 129; ++i) text += '}';
        return text;
    }();
    const Case cases[] = {
        {"nested 128 deep", nested(128), kValue},
        {"a value with white space around it", " \n{\"a\":[1,{\"b\":null}],\"c\":\"}]\"}\t", kValue},
        {"brackets inside a string", "[\"" + std::string(300, '[') + "\"]", kValue},
        {"brackets after an escaped quotation mark", "[\"\\\"" + std::string(300, '{') + "\"]", kValue},
        {"brackets after a NUL byte, where the library's text ends", std::string("[]\0", 3) + nested(200), kValue},
        {"arrays nested 129 deep", nested(129), kTooDeep},
        {"objects nested 129 deep", deep_objects, kTooDeep},
        {"far past the bound", nested(100000), kTooDeep},
        {"brackets after a string ending in an escaped backslash", "[\"\\\\\"," + nested(128) + "]", kTooDeep},
        {"empty", "", kFault},
        {"a second value", "[] []", kFault},
        {"a fault near the bound", nested(100, "nul"), kFault},
        {"too deep, then a second value", nested(129) + " 1", kFault},
        {"too deep and never closed", std::string(300, '['), kFault},
        {"too deep, with a fault inside", nested(129, "nul"), kFault},
        {"too deep, with a number beyond a double", nested(129, "1e400"), kFault},
        {"too deep, with a raw control character in a string", nested(200, "\"\x01\""), kFault},
        {"a NUL byte inside a string, then too deep", std::string("[\"\0\"", 4) + nested(200) + "]", kFault},
        {"a closing bracket first", "]" + std::string(200, '['), kFault},
        {"a closing bracket of the other kind", std::string(150, '[') + "}", kFault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = read_json_bounded(c.text);
        switch (c.outcome) {
            case kValue:
                ASSERT_TRUE(read) << read.error();
                EXPECT_EQ(*read, json::parse(c.text));
                break;
            case kFault:
                ASSERT_FALSE(read);
                EXPECT_EQ(read.error(), library_message(c.text));
                break;
            case kTooDeep:
                ASSERT_FALSE(read);
                EXPECT_EQ(read.error(), "nesting deeper than 128 levels");
                break;
        }
    }
}

// Replies of many small containers, about 2 MB each. The library's reader with a callback looks
// back through the parent at the end of every object, which made these take minutes; the test's
// time limit (tests/CMakeLists.txt) fails a reader that does so again.
TEST(JsonText, ManySmallObjectsReadInOnePass) {
    struct Case {
        const char* what;
        int count;
        std::string text;
    };
    Case cases[] = {{"an array of empty objects", 700000, "["}, {"an object of empty objects", 160000, "{"}};
    for (int i = 0; i < cases[0].count; ++i) cases[0].text += i == 0 ? "{}" : ",{}";
    for (int i = 0; i < cases[1].count; ++i) {
        fmt::format_to(std::back_inserter(cases[1].text), "{}\"k{}\":{{}}", i == 0 ? "" : ",", i);
    }
    cases[0].text += ']';
    cases[1].text += '}';
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}, {} bytes", c.what, c.text.size()));
        const auto read = read_json_bounded(c.text);
        ASSERT_TRUE(read) << read.error();
        ASSERT_EQ(read->size(), static_cast<size_t>(c.count));
        EXPECT_EQ(read->front(), json::object());
        EXPECT_EQ(read->back(), json::object());
    }
}

}  // namespace
