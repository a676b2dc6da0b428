// Reading bytes as UTF-8 text with replacement of ill-formed sequences.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/utf8_text.hpp"

namespace {

struct Case {
    const char* what;
    std::string bytes;
    // Equals `bytes` exactly when the input is well formed; the codec test relies on this to tell
    // valid cases from invalid ones.
    std::string text;
};

// U+FFFD, the replacement character, in UTF-8.
const std::string r = "\xEF\xBF\xBD";

const std::vector<Case>& cases() {
    // Built on the first call, from a test body, so `r` is already initialised. The NUL case
    // passes a length because a bare literal would end at the NUL.
    static const std::vector<Case> table = {
        {"empty", "", ""},
        {"ASCII", "ffmpeg version 5.1\n", "ffmpeg version 5.1\n"},
        {"two- to four-byte sequences", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC"},
        {"lone continuation", "a\x80z", "a" + r + "z"},
        {"byte never used", "\xFF\xFE", r + r},
        {"truncated three-byte at the end", "x\xE2\x82", "x" + r},
        {"truncated then ASCII", "\xE2\x82z", r + "z"},
        {"truncated four-byte then a lead", "\xF0\x9F\x8E\xC3\xA9", r + "\xC3\xA9"},
        {"overlong two-byte", "\xC0\xAF", r + r},
        {"overlong three-byte", "\xE0\x80\xAF", r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"highest scalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"long ASCII run then a bad byte", "0123456789abcdef\x80", "0123456789abcdef" + r},
    };
    return table;
}

// A cut-off but valid prefix becomes one replacement: E2 82 before "z" gives one. In E0 80 AF, 80
// cannot follow E0, so each byte gets its own, three in all.
TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(orvix_lib::util::lossy_utf8(c.bytes), c.text);
        // The same bytes as a temporary instead of a const lvalue must read the same.
        EXPECT_EQ(orvix_lib::util::lossy_utf8(std::string(c.bytes)), c.text);
    }
}

// The check, the lossy reading and the step reader are one codec: they agree on every case.
TEST(Utf8Codec, CheckAndStepsAgreeWithTheLossyReading) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(orvix_lib::util::is_utf8(c.bytes), c.text == c.bytes);
        std::string rebuilt;
        for (std::string_view rest = c.bytes; !rest.empty();) {
            const auto step = orvix_lib::util::read_utf8(rest);
            // Stops the test here, since a zero length would never shorten `rest` and the loop
            // would not end.
            ASSERT_GE(step.length, 1u);
            orvix_lib::util::append_utf8(rebuilt, step.code);
            rest.remove_prefix(step.length);
        }
        // Matches on ill-formed input only if each bad step yields U+FFFD and spans one whole
        // replaced part.
        EXPECT_EQ(rebuilt, c.text);
    }
}

}  // namespace
