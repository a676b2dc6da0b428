// Unicode upper-casing and the redaction of secrets from outside text.
#include <gtest/gtest.h>

#include "util/redact.hpp"
#include "util/upper_case.hpp"

using orvix_lib::util::redact;
using orvix_lib::util::upper_case;

// Upper-casing maps whole characters, so the byte length may change: the ligature's three bytes
// become the two of "FI", taking that input from 5 bytes to 4. Bytes that are not valid UTF-8 pass
// through unchanged while the letters around them are still mapped.
TEST(UpperCase, FullUnicodeMappings) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // Some literals are split after a \x escape because the escape takes in every hex digit that
    // follows: "\x9fe" would be one escape, not a byte and an 'e'.
    const Case cases[] = {
        {"ASCII", "in_progress-2", "IN_PROGRESS-2"},
        {"empty", "", ""},
        {"Latin-1", "\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"},                    // été
        {"sharp s expands", "stra\xc3\x9f" "e", "STRASSE"},                        // straße
        {"ligature expands", "\xef\xac\x81le", "FILE"},                            // ﬁle
        {"Greek final sigma", "\xcf\x82", "\xce\xa3"},                             // ς
        {"Cyrillic", "\xd0\xb3\xd0\xbe\xd1\x82\xd0\xbe\xd0\xb2\xd0\xbe",
         "\xd0\x93\xd0\x9e\xd0\xa2\xd0\x9e\xd0\x92\xd0\x9e"},                      // готово
        {"four-byte letter", "\xf0\x90\x90\xa8", "\xf0\x90\x90\x80"},              // Deseret
        {"no case", "\xe5\xae\x8c\xe6\x88\x90", "\xe5\xae\x8c\xe6\x88\x90"},        // 完成
        {"invalid bytes kept", std::string("a\xff" "b\xc3", 4), std::string("A\xff" "B\xc3", 4)},
        {"overlong form kept", std::string("\xc0\xaf" "a", 3), std::string("\xc0\xaf" "A", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(upper_case(c.in), c.out);
    }
}

// At each place the longest matching secret wins, whatever the list's order, and the search goes
// on behind it in the original text. Secrets under eight characters are left alone, so a key part
// such as "a" cannot riddle a message with marks.
TEST(Redact, WholeSecretsInOnePassOverTheText) {
    struct Case {
        const char* what;
        std::string text;
        std::initializer_list<std::string_view> secrets;
        std::string out;
    };
    // For the mark that is not searched again, the output "[redacted][redacted]" itself contains
    // the second secret, "dacted][", across its two marks; a second pass over the result would
    // replace it.
    const Case cases[] = {
        {"each occurrence", "k1secret and k1secretk1secret", {"k1secret"}, "[redacted] and [redacted][redacted]"},
        {"whole before parts", "access-key:secret-key / access-key / secret-key",
         {"access-key:secret-key", "secret-key", "access-key"}, "[redacted] / [redacted] / [redacted]"},
        {"the longest at one place, whatever the order", "access-key:secret-key",
         {"access-key", "secret-key", "access-key:secret-key"}, "[redacted]"},
        {"empty secret ignored", "text", {""}, "text"},
        {"replacement holding the secret", "redacted", {"redacted"}, "[redacted]"},
        {"a mark is never searched again", "secret-key-1secret-key-1", {"secret-key-1", "dacted]["},
         "[redacted][redacted]"},
        {"seven characters kept, eight redacted", "1234567 12345678", {"1234567", "12345678"}, "1234567 [redacted]"},
        {"short key parts leave the message whole", "Kling API error (401 Unauthorized): invalid key", {"a:b", "b", "a"},
         "Kling API error (401 Unauthorized): invalid key"},
        {"short key parts leave the message whole", "Generation failed", {"a:b", "b", "a"}, "Generation failed"},
        {"a long secret beside short parts", "bad key a:bcdefghijk", {"a:bcdefghijk", "bcdefghijk", "a"},
         "bad key [redacted]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(redact(c.text, c.secrets), c.out);
    }
}
