// The shared reader of the job replies: charset decoding, the error-page test and JSON parsing.
#include <gtest/gtest.h>

#include "service/encoding_labels.hpp"
#include "service/media_type.hpp"
#include "service/text_decoder.hpp"
#include "service/worker_response.hpp"
#include "support/service_peer.hpp"

namespace {

using namespace orvix_test;
using nlohmann::json;

// The reader's message for a body it takes to be an error page at status 200. The number follows
// the reply's status, so the 524 row below spells out its own text.
const std::string kPage200 =
    "Server error (HTTP 200): Cloudflare returned an error page. The request may have timed out.";

// Pairs each character with a zero byte: 'z' becomes 00 7A in big-endian order and 7A 00 in
// little-endian. The input must be ASCII. No byte-order mark is added, so rows that want one put
// it in front.
std::string utf16(std::string_view ascii, bool big_endian) {
    std::string out;
    for (char c : ascii) {
        out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
}

// Each row gives a name, the reply's status and body, the expected answer and optionally the
// content type. The rows pin down a literal match on the decoded text: a page begins with `<!` or
// lower-case `<html` with no blank before it, or holds a lower-case `error code:` further in. So
// valid JSON whose string contains `error code: 7` counts as a page even at 200, while `Error
// Code: 7` passes as data. A body that is neither page nor JSON, such as an empty one, is a parse
// failure naming the status.
TEST(WorkerReader, ErrorPagesAreToldFromJsonAndOtherText) {
    ServicePeer peer;
    expect_replies(
        peer, "server_poll", {{"authToken", "tok"}, {"generationId", "g"}},
        {
            {"document type line", 200, "<!DOCTYPE html><html><body>Gateway</body></html>", error(kPage200),
             "text/html"},
            {"comment", 200, "<!-- cached -->", error(kPage200), "text/html"},
            {"html tag", 200, "<html lang=\"en\"><body></body></html>", error(kPage200), "text/html"},
            {"error code text at 524", 524, "error code: 524",
             error("Server error (HTTP 524): Cloudflare returned an error page. The request may have timed out."),
             "text/plain"},
            {"error code inside a JSON string", 200, R"({"error":"upstream error code: 7","status":"failed"})",
             error(kPage200)},
            {"error code after leading blanks", 200, "  <p>error code: 1020</p>", error(kPage200), "text/html"},
            {"byte-order mark before <!", 200, "\xEF\xBB\xBF<!DOCTYPE html>", error(kPage200), "text/html"},
            {"UTF-16 page with its mark", 200, "\xFF\xFE" + utf16("<!DOCTYPE html>", false), error(kPage200),
             "text/html"},
            {"upper-case HTML", 502, "<HTML><BODY>Bad gateway</BODY></HTML>",
             error_starting("Failed to parse response (HTTP 502): "), "text/html"},
            {"blank before <!", 502, " <!DOCTYPE html>", error_starting("Failed to parse response (HTTP 502): "),
             "text/html"},
            {"line break before <html", 502, "\n<html></html>",
             error_starting("Failed to parse response (HTTP 502): "), "text/html"},
            {"other capitalisation of error code", 200, R"({"error":"Error Code: 7"})",
             ok(R"({"error":"Error Code: 7"})")},
            {"empty body", 200, "", error_starting("Failed to parse response (HTTP 200): ")},
            {"empty body at 204", 204, "", error_starting("Failed to parse response (HTTP 204): ")},
            {"blanks around JSON", 200, " \r\n\t{\"status\":\"processing\"}\n ", ok(R"({"status":"processing"})")},
            {"text after the value", 200, "{}{}", error_starting("Failed to parse response (HTTP 200): ")},
        });
}

// A byte-order mark comes first, then the charset label, then UTF-8. A header that is malformed or
// holds non-ASCII bytes loses its label altogether: E9 then becomes the replacement character EF
// BF BD, although `charset=latin1` would have made it C3 A9. Undecodable bytes do not fail the
// reply, because they are replaced before parsing. The replacement encoding does fail, since it
// turns the whole body into a single replacement character, which is not JSON.
TEST(WorkerReader, TheBodyIsDecodedByItsMarkOrCharset) {
    ServicePeer peer;
    const std::string json_text = R"({"status":"completed","video_url":"https://v/1.mp4"})";
    const std::string done = json_text;
    expect_replies(
        peer, "server_poll", {{"authToken", "tok"}, {"generationId", "g"}},
        {
            {"UTF-16LE with its mark", 200, "\xFF\xFE" + utf16(json_text, false), ok(done)},
            {"UTF-16BE with its mark", 200, "\xFE\xFF" + utf16(json_text, true), ok(done)},
            {"UTF-16LE by label, no mark", 200, utf16(json_text, false), ok(done), "application/json; charset=utf-16"},
            {"UTF-16BE by label, no mark", 200, utf16(json_text, true), ok(done),
             "application/json;charset=\"UTF-16BE\""},
            {"mark overrides the label", 200, "\xEF\xBB\xBF" + json_text, ok(done),
             "application/json; charset=utf-16le"},
            {"latin1 is windows-1252", 200, "{\"s\":\"caf\xE9 \x80\"}", ok("{\"s\":\"caf\xC3\xA9 \xE2\x82\xAC\"}"),
             "application/json; charset=ISO-8859-1"},
            {"quoted label with blanks", 200, "{\"s\":\"\xE9\"}", ok("{\"s\":\"\xC3\xA9\"}"),
             "application/json; foo=bar; charset=\" latin1 \""},
            {"Shift_JIS through iconv", 200, "{\"s\":\"\x82\xA0\"}", ok("{\"s\":\"\xE3\x81\x82\"}"),
             "application/json; charset=sjis"},
            {"KOI8-R through iconv", 200, "{\"s\":\"\xC1\"}", ok("{\"s\":\"\xD0\xB0\"}"),
             "application/json; charset=koi8-r"},
            {"unknown label reads as UTF-8", 200, "{\"s\":\"\xC3\xA9\"}", ok("{\"s\":\"\xC3\xA9\"}"),
             "application/json; charset=klingon"},
            {"malformed type reads as UTF-8", 200, "{\"s\":\"\xE9\"}", ok("{\"s\":\"\xEF\xBF\xBD\"}"),
             "application/json; charset"},
            {"non-ASCII header reads as UTF-8", 200, "{\"s\":\"\xE9\"}", ok("{\"s\":\"\xEF\xBF\xBD\"}"),
             "application/json; charset=latin1; x=\xC3\xBC"},
            {"bytes that do not decode", 200, "{\"s\":\"a\xFF\xC3(b\"}", ok("{\"s\":\"a\xEF\xBF\xBD\xEF\xBF\xBD(b\"}")},
            {"the replacement encoding", 200, json_text, error_starting("Failed to parse response (HTTP 200): "),
             "application/json; charset=iso-2022-kr"},
        });
}

TEST(WorkerReader, DeepNestingIsAParseErrorNotACrash) {
    ServicePeer peer;
    // nested(3) is `[[[]]]`, valid JSON at any depth, so a refusal can only be about the depth:
    // 128 levels pass and 129 do not. At 200000 levels, a parser that recursed without a limit
    // could exhaust the stack.
    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    expect_replies(peer, "server_poll", {{"authToken", "tok"}, {"generationId", "g"}},
                   {
                       {"at the limit", 200, nested(128), ok(nested(128))},
                       {"one past it", 200, nested(129),
                        error("Failed to parse response (HTTP 200): nesting deeper than 128 levels")},
                       {"far past it", 200, nested(200000),
                        error("Failed to parse response (HTTP 200): nesting deeper than 128 levels")},
                   });
    // The credits command applies the same limit but leaves the status out of its prefix.
    expect_replies(peer, "server_get_credits", {{"authToken", "tok"}},
                   {{"far past it", 200, nested(200000),
                     error("Failed to parse response: nesting deeper than 128 levels")}});
}

// Hands the parser a failed read instead of a response. The failure's text must come through
// unchanged behind the prefix, with no status, as there is no response to take one from.
TEST(WorkerReader, ABodyThatCouldNotBeReadIsReportedWithTheClientsText) {
    const auto reply = orvix_lib::parse_worker_response(orvix_lib::fail("transfer closed"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Failed to read response body: transfer closed");
}

// 418 is an error status, yet the JSON is parsed and returned beside it: the parser does not judge
// the status, so its callers have to.
TEST(WorkerReader, YieldsTheStatusWithTheValue) {
    orvix_lib::net::Response response;
    response.status = 418;
    response.body = R"({"a":[1,2]})";
    const auto reply = orvix_lib::parse_worker_response(std::move(response));
    // Ends the test before the dereferences below if there is no value. The text after `<<` is
    // evaluated only on failure, so error() is not called on a successful reply.
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 418);
    EXPECT_EQ(reply->value, json::parse(R"({"a":[1,2]})"));
}

// A malformed part voids the whole value, even when a good charset came before it, as in the row
// with a non-ASCII `name`. Parameter names match in any letter case, the value keeps its own, and
// the first charset wins over a later one. Quotes are removed and backslash escapes resolved.
// Empty parameters between semicolons are skipped, but blanks around `=` are not accepted.
TEST(MediaType, TheCharsetParameterIsFoundOnlyInAWellFormedValue) {
    using orvix_lib::service::charset_parameter;
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"application/json; charset=utf-8", "utf-8"},
        {"application/json;charset=UTF-16", "UTF-16"},
        {"  text/plain ;\tCharSet=latin1 ", "latin1"},
        {"text/plain; format=flowed; charset=\"koi8-r\"", "koi8-r"},
        {"text/plain; charset=\"a\\\"b\"", "a\"b"},
        {"text/plain; charset=first; charset=second", "first"},
        {"text/plain;; charset=x;", "x"},
        {"application/json", std::nullopt},
        {"", std::nullopt},
        {"json", std::nullopt},
        {"/json; charset=x", std::nullopt},
        {"text/plain; charset", std::nullopt},
        {"text/plain; charset=", std::nullopt},
        {"text/plain; charset = x", std::nullopt},
        {"text/plain; charset=\"open", std::nullopt},
        {"text/plain charset=x", std::nullopt},
        {"text/plain; charset=x\x01", std::nullopt},
        {"text/plain; charset=x; name=\xC3\xA9", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(charset_parameter(value), expected);
    }
}

// Labels match in any letter case once tabs, line feeds, form feeds, carriage returns and spaces
// are trimmed from both ends. Several labels can share one encoding: `latin1` and `US-ASCII` both
// give windows-1252.
TEST(EncodingLabels, LabelsResolveAsTheEncodingStandardSays) {
    using orvix_lib::service::encoding_for_label;
    const std::pair<const char*, const char*> cases[] = {
        {"utf-8", "UTF-8"},         {"UTF8", "UTF-8"},           {" \t\n\f\rutf-8 \r\n", "UTF-8"},
        {"unicode20utf8", "UTF-8"}, {"latin1", "windows-1252"},  {"US-ASCII", "windows-1252"},
        {"iso-8859-1", "windows-1252"}, {"iso-8859-9", "windows-1254"}, {"utf-16", "UTF-16LE"},
        {"unicode", "UTF-16LE"},    {"unicodefffe", "UTF-16BE"}, {"sjis", "Shift_JIS"},
        {"ms932", "Shift_JIS"},     {"gb2312", "GBK"},           {"hz-gb-2312", "replacement"},
        {"iso-8859-8-i", "ISO-8859-8-I"}, {"koi8-ru", "KOI8-U"}, {"x-user-defined", "x-user-defined"},
        {"iso_8859-1:1987", "windows-1252"}, {"iso_8859-15", "ISO-8859-15"},
    };
    for (const auto& [label, name] : cases) {
        SCOPED_TRACE(label);
        const auto* encoding = encoding_for_label(label);
        ASSERT_NE(encoding, nullptr);
        EXPECT_EQ(encoding->name, name);
    }
    // An unknown label gives null, not a default; the fallback to UTF-8 shows only in the reader,
    // in its `klingon` row. A vertical tab is not trimmed and a blank inside a label is not
    // removed, so both of those lookups miss.
    for (const char* unknown : {"", "utf-7", "utf-32", "latin-1", "utf 8", "iso-8859-1\v"}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(encoding_for_label(unknown), nullptr);
    }
}

// The number of replacement characters is fixed as well as their place. E2 82 before `z` is a
// valid start cut short and gives one, while C0 AF gives one per byte and the encoded surrogate ED
// A0 80 gives three. The byte that broke a sequence is still decoded, so `z` survives.
TEST(TextDecoder, UndecodableInputBecomesReplacementCharacters) {
    using orvix_lib::service::decode_text;
    using orvix_lib::service::encoding_for_label;
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        // A string rather than a pointer, so that it can hold zero bytes. The UTF-16 rows pass an
        // explicit length, because a bare literal would end at its first zero.
        std::string bytes;
        const char* label;
        std::string text;
    };
    // Two rows by number: 3D D8 00 DE is the little-endian pair D83D DE00, which joins to U+1F600,
    // in UTF-8 F0 9F 98 80. In x-user-defined, 80 maps to U+F780 and FF to U+F7FF, hence EF 9E 80
    // and EF 9F BF.
    const Case cases[] = {
        {"well-formed UTF-8 unchanged", "a\xC3\xA9\xF0\x9F\x98\x80", "utf-8", "a\xC3\xA9\xF0\x9F\x98\x80"},
        {"lone continuation byte", "a\x80z", "utf-8", "a" + r + "z"},
        {"truncated sequence keeps the next byte", "\xE2\x82z", "utf-8", r + "z"},
        {"overlong form", "\xC0\xAF", "utf-8", r + r},
        {"encoded surrogate", "\xED\xA0\x80", "utf-8", r + r + r},
        {"cut off at the end", "a\xF0\x9F\x98", "utf-8", "a" + r},
        {"UTF-16LE surrogate pair", std::string("\x3D\xD8\x00\xDE", 4), "utf-16le", "\xF0\x9F\x98\x80"},
        {"UTF-16LE lone trail", std::string("\x00\xDEz\x00", 4), "utf-16le", r + "z"},
        {"UTF-16LE lead before a letter", std::string("\x3D\xD8z\x00", 4), "utf-16le", r + "z"},
        {"UTF-16LE odd byte at the end", std::string("z\x00q", 3), "utf-16le", "z" + r},
        {"UTF-16BE mark overrides", std::string("\xFE\xFF\x00z", 4), "utf-16le", "z"},
        {"UTF-8 mark dropped", "\xEF\xBB\xBFz", "windows-1252", "z"},
        {"windows-1252 holes are C1 controls", "\x81\x9D", "windows-1252", "\xC2\x81\xC2\x9D"},
        {"x-user-defined", "a\x80\xFF", "x-user-defined", "a\xEF\x9E\x80\xEF\x9F\xBF"},
        {"replacement, empty", "", "replacement", ""},
        {"replacement, any content", "abc", "replacement", r},
        {"iconv, invalid byte", "\x82\xA0\xA0z", "shift_jis", "\xE3\x81\x82" + r + "z"},
        {"iconv, cut off at the end", "z\x82", "shift_jis", "z" + r},
        {"iconv, undefined byte", "\xA5z", "iso-8859-3", r + "z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* encoding = encoding_for_label(c.label);
        // ASSERT rather than EXPECT, because the next line dereferences the pointer.
        ASSERT_NE(encoding, nullptr);
        EXPECT_EQ(decode_text(c.bytes, *encoding), c.text);
    }
}

}  // namespace
