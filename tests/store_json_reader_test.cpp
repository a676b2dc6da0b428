// The quick JSON reader must build exactly the value the library builds, or leave the text to it.
#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "store/json_reader.hpp"

namespace {

using nlohmann::json;

// Equal values of equal types at every depth: an unsigned 5 and a signed 5 compare equal, but
// are not the same value for the library.
::testing::AssertionResult same(const json& a, const json& b) {
    // Comparing types first also means the code below can look at `a` alone to pick the array,
    // object or number path.
    if (a.type() != b.type()) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump() << ": types";
    if (a.is_array()) {
        // Equal sizes keep `b[i]` in range in the loop below.
        if (a.size() != b.size()) return ::testing::AssertionFailure() << "array sizes";
        for (size_t i = 0; i < a.size(); ++i) {
            if (auto r = same(a[i], b[i]); !r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return ::testing::AssertionFailure() << "object sizes";
        // The library keeps an object's members sorted by key, so the order in the text does not
        // matter: {"b":1,"a":2} is walked as a, then b on both sides. One end check is enough
        // because the sizes are equal.
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
            if (ia.key() != ib.key()) return ::testing::AssertionFailure() << ia.key() << " vs " << ib.key();
            if (auto r = same(*ia, *ib); !r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    // -0.0 == 0.0 holds for doubles, so the final comparison alone would let a lost minus sign
    // pass.
    if (a.is_number_float() && std::signbit(a.get<double>()) != std::signbit(b.get<double>())) {
        return ::testing::AssertionFailure() << "sign of zero";
    }
    return a == b ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
}

// Runs the quick reader and the library on the same text, then checks the pair against the outcome
// that the table row names.
TEST(JsonReader, ReadsWhatTheLibraryReadsOrLeavesItToIt) {
    // `kSame` wants both to read the text and agree, `kNotJson` wants both to refuse it, and
    // `kLeftToLibrary` wants only the quick reader to decline.
    enum Outcome { kSame, kNotJson, kLeftToLibrary };
    struct Case {
        const char* what;
        std::string text;
        Outcome outcome;
    };
    // In the R"(...)" rows the backslashes reach the reader as written; in the ordinary literals
    // C++ resolves them first, so the raw control character row holds a real tab byte. Limits come
    // in pairs: 18446744073709551615 (2^64 - 1) must be read and one more declined, just as 128
    // nested arrays are read and 129 declined.
    const Case cases[] = {
        {"scalars", "[true,false,null,\"\",0,-0,7,-7,0.5,-0.0,1e3,1E-2,2.5e+2,123456789012345678]", kSame},
        {"integer limits", "[18446744073709551615,-9223372036854775808,9223372036854775807]", kSame},
        {"white space everywhere", " \t\r\n{ \"a\" : [ 1 , { } , [ ] ] , \"b\":\"c\" } \n", kSame},
        {"members out of order", R"({"b":1,"a":2,"c":{"z":1,"y":2,"Z":3}})", kSame},
        {"key given twice keeps the last", R"({"a":1,"b":2,"a":3})", kSame},
        {"escapes", R"(["\"\\\/\b\f\n\r\t","\u0000\u001f\u00e9\u20ac\ud83d\ude00","\uD83D\uDE00"])", kSame},
        {"raw non-ASCII and DEL", "[\"é€😀\x7f\"]", kSame},
        {"long string with escapes at both ends", "[\"\\n" + std::string(5000, 'x') + "\\t\"]", kSame},
        {"nested 128 deep", std::string(128, '[') + std::string(128, ']'), kSame},
        {"a lone value", "\"x\"", kSame},
        {"empty", "", kNotJson},
        {"only white space", " \n", kNotJson},
        {"second value", "[] []", kNotJson},
        {"trailing comma in array", "[1,]", kNotJson},
        {"trailing comma in object", R"({"a":1,})", kNotJson},
        {"missing colon", R"({"a" 1})", kNotJson},
        {"key not a string", "{1:2}", kNotJson},
        {"leading zero", "[01]", kNotJson},
        {"bare minus", "[-]", kNotJson},
        {"dot without digits", "[1.]", kNotJson},
        {"exponent without digits", "[1e]", kNotJson},
        {"plus sign", "[+1]", kNotJson},
        {"raw control character in a string", "[\"a\tb\"]", kNotJson},
        {"unknown escape", R"(["\x"])", kNotJson},
        {"short unicode escape", R"(["\u12"])", kNotJson},
        {"lone low surrogate", R"(["\udc00"])", kNotJson},
        {"high surrogate alone", R"(["\ud800"])", kNotJson},
        {"high surrogate then a letter", R"(["\ud800\u0041"])", kNotJson},
        {"unterminated string", "[\"abc", kNotJson},
        {"unterminated array", "[1,2", kNotJson},
        {"misspelled literal", "[nul]", kNotJson},
        {"literal cut off", "tru", kNotJson},
        {"integer past 64 bits", "[18446744073709551616,-9223372036854775809]", kLeftToLibrary},
        {"double too small", "[1e-400]", kLeftToLibrary},
        {"double too large", "[1e400]", kLeftToLibrary},
        {"nested deeper than 128", std::string(129, '[') + std::string(129, ']'), kLeftToLibrary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto quick = orvix_lib::store::read_json_fast(c.text);
        // With exceptions off, malformed text gives a discarded value instead of a throw, so the
        // loop can go on to the next row.
        const json library = json::parse(c.text, nullptr, false);
        switch (c.outcome) {
            case kSame:
                // This must be an ASSERT, since the next line dereferences `quick`.
                ASSERT_TRUE(quick);
                EXPECT_TRUE(same(*quick, library));
                break;
            case kNotJson:
                EXPECT_FALSE(quick);
                EXPECT_TRUE(library.is_discarded());
                break;
            case kLeftToLibrary:
                // The library's own result is not checked because it differs by row: it turns the
                // oversized integers into doubles but rejects 1e400.
                EXPECT_FALSE(quick);
                break;
        }
    }
}

// Builds a random value by recursion, drawing everything from the one generator so that its seed
// settles the run.
json random_value(std::mt19937& random, int depth) {
    // Kinds 6 and 7 are the containers. From depth 4 on only scalars are drawn, which ends the
    // recursion and keeps nesting far below the reader's limit of 128.
    const int kind = static_cast<int>(random() % (depth > 3 ? 6 : 8));
    switch (kind) {
        case 0: return nullptr;
        case 1: return random() % 2 == 0;
        // A draw spans 0 to 2^32 - 1, so the result runs from -2^31 to 2^31 - 1 and covers both
        // signs.
        case 2: return static_cast<std::int64_t>(random()) - (1LL << 31);
        // Widening before the shift keeps the first draw's bits, which become the upper half.
        case 3: return static_cast<std::uint64_t>(random()) << 32 | random();
        case 4: {
            double value;
            const std::uint64_t bits = static_cast<std::uint64_t>(random()) << 32 | random();
            std::memcpy(&value, &bits, sizeof value);
            // Random bits can also form an infinity or a NaN, which JSON cannot express, so 0.25
            // replaces them.
            return std::isfinite(value) ? value : 0.25;
        }
        case 5: {
            // Any code point, control characters and quotation marks included.
            static const char32_t pool[] = {U'a', U'"', U'\\', U'/', U'\n', 0x01, 0x1f, 0x7f, 0xe9, 0x20ac, 0x1f600, U' '};
            std::string text;
            for (int i = static_cast<int>(random() % 12); i > 0; --i) {
                const char32_t code = pool[random() % std::size(pool)];
                // Encodes the code point as UTF-8 by hand; the library's `dump` throws on invalid
                // UTF-8.
                if (code < 0x80) {
                    text += static_cast<char>(code);
                } else if (code < 0x800) {
                    // Two bytes: 0xe9 gives C3 A9.
                    text += {static_cast<char>(0xC0 | code >> 6), static_cast<char>(0x80 | (code & 0x3F))};
                } else if (code < 0x10000) {
                    // Three bytes: 0x20ac gives E2 82 AC.
                    text += {static_cast<char>(0xE0 | code >> 12), static_cast<char>(0x80 | (code >> 6 & 0x3F)),
                             static_cast<char>(0x80 | (code & 0x3F))};
                } else {
                    // Four bytes: 0x1f600 gives F0 9F 98 80.
                    text += {static_cast<char>(0xF0 | code >> 18), static_cast<char>(0x80 | (code >> 12 & 0x3F)),
                             static_cast<char>(0x80 | (code >> 6 & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
                }
            }
            return text;
        }
        case 6: {
            json array = json::array();
            for (int i = static_cast<int>(random() % 5); i > 0; --i) array.push_back(random_value(random, depth + 1));
            return array;
        }
        default: {
            json object = json::object();
            for (int i = static_cast<int>(random() % 5); i > 0; --i) {
                // Keys run from 'A' to 'h' and include the backslash, so keys need escaping too. A
                // repeated key overwrites the earlier member.
                object[std::string(1, static_cast<char>('A' + random() % 40))] = random_value(random, depth + 1);
            }
            return object;
        }
    }
}

TEST(JsonReader, RandomValuesWrittenByTheLibraryReadBackTheSame) {
    // The fixed seed repeats the same values on each run, so a failing round can be reproduced.
    std::mt19937 random(42);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const json value = random_value(random, 0);
        // -1 writes compact text; 2 adds line breaks and indentation, which exercises white space.
        for (const int indent : {-1, 2}) {
            const std::string text = value.dump(indent);
            const auto quick = orvix_lib::store::read_json_fast(text);
            ASSERT_TRUE(quick) << text;
            // The reference is the reparsed text, not `value`: a signed 5 is written as 5 and
            // parsed back as unsigned, which `same` would reject.
            EXPECT_TRUE(same(*quick, json::parse(text))) << text;
        }
    }
}

}  // namespace
