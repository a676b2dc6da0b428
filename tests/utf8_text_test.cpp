// Reading bytes as UTF-8 text with replacement of ill-formed sequences.
#include <gtest/gtest.h>

#include "util/utf8_text.hpp"

namespace {

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(orvix_lib::util::lossy_utf8(c.bytes), c.text);
    }
}

}  // namespace
