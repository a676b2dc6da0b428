/*
 * A recursive-descent JSON reader that goes through the text once, from front to back, with one
 * cursor shared by its methods. The first character of a value picks the method that reads it;
 * objects and arrays call back into that choice for their contents, carrying the nesting depth
 * along. A failure at any level is a bare false that passes straight up with no message, leaving
 * the cursor where it stopped and the value half built. The entry point then drops that value and
 * answers none.
 */
#include "store/json_reader.hpp"

#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

#include "util/json_text.hpp"

namespace orvix_lib::store {

namespace {

using nlohmann::json;

class Reader {
public:
    // Keeps pointers into the text rather than a copy, so the text must outlive the reader.
    explicit Reader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    bool read_document(json& out) {
        skip_space();
        if (!read_value(out, 0)) return false;
        skip_space();
        // Rejects leftovers after a complete value: in "1 2" the cursor stops at the 2, short of
        // the end.
        return at_ == end_;
    }

private:
    // Deeper text is left to the library's bounded reader, which refuses it with its message.
    static constexpr int kMaxDepth = util::kMaxJsonDepth;

    void skip_space() {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    }

    bool take(char c) {
        skip_space();
        if (at_ == end_ || *at_ != c) return false;
        ++at_;
        return true;
    }

    // Steps over the opening bracket; true when the container closes at once.
    bool opens_empty(char close) {
        ++at_;
        skip_space();
        if (at_ == end_ || *at_ != close) return false;
        ++at_;
        return true;
    }

    enum class After { comma, close, wrong };

    // What follows an element: a comma before the next one, or the container's end.
    After after_element(char close) {
        skip_space();
        if (at_ == end_) return After::wrong;
        const char c = *at_++;
        return c == ',' ? After::comma : c == close ? After::close : After::wrong;
    }

    // The cursor must already stand on the value's first character, since no white space is
    // skipped here. `depth` counts the containers open around the value: 0 at the top, so an
    // outermost array is read at depth 1 and the items in it get 1 passed on.
    bool read_value(json& out, int depth) {
        if (at_ == end_) return false;
        switch (*at_) {
            case '{': return read_object(out, depth + 1);
            case '[': return read_array(out, depth + 1);
            case '"': {
                std::string text;
                if (!read_string(text)) return false;
                out = std::move(text);
                return true;
            }
            case 't': return read_literal("true", out, json(true));
            case 'f': return read_literal("false", out, json(false));
            case 'n': return read_literal("null", out, json(nullptr));
            // Also the way out for characters that start no value: in "[1,]" the closing bracket
            // arrives here and fails for want of a digit.
            default: return read_number(out);
        }
    }

    bool read_literal(std::string_view word, json& out, json value) {
        // The length is compared first, so that memcmp never reads past the end of text cut short,
        // such as "tru".
        if (static_cast<size_t>(end_ - at_) < word.size() || std::memcmp(at_, word.data(), word.size()) != 0) {
            return false;
        }
        at_ += word.size();
        out = std::move(value);
        return true;
    }

    bool read_object(json& out, int depth) {
        if (depth > kMaxDepth) return false;
        out = json::object();
        // Refers to the map inside `out`, so members land directly in the result; `out` must not
        // be assigned again while this is in use.
        auto& members = out.get_ref<json::object_t&>();
        if (opens_empty('}')) return true;
        std::string key;
        for (;;) {
            skip_space();
            if (at_ == end_ || *at_ != '"' || !read_string(key) || !take(':')) return false;
            skip_space();
            // The member is read whole before it enters the map, so a failed value adds no entry.
            json value;
            if (!read_value(value, depth)) return false;
            // The end is the right place for a key greater than every key so far; any other key is
            // placed by a search, and a repeated key replaces the earlier value.
            if (members.empty() || members.rbegin()->first < key) {
                // With keys "a", "c", "b" the first two take this branch; "b" is less than the
                // last key "c" and takes the other.
                members.emplace_hint(members.end(), std::move(key), std::move(value));
            } else {
                members.insert_or_assign(std::move(key), std::move(value));
            }
            // read_string appends, so the next key needs an empty string. insert_or_assign leaves
            // its argument unmoved when the key was already there.
            key.clear();
            if (const auto next = after_element('}'); next != After::comma) return next == After::close;
        }
    }

    bool read_array(json& out, int depth) {
        if (depth > kMaxDepth) return false;
        out = json::array();
        auto& elements = out.get_ref<json::array_t&>();
        if (opens_empty(']')) return true;
        for (;;) {
            skip_space();
            // The element is added as null and filled in place. The reference stays valid during
            // the call because a nested array grows its own storage, not this one.
            if (!read_value(elements.emplace_back(), depth)) return false;
            if (const auto next = after_element(']'); next != After::comma) return next == After::close;
        }
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Each digit shifts the earlier ones up by four bits: "00e9" goes through 0, 0, 0xE and ends
    // as 0xE9.
    bool read_hex4(std::uint32_t& code) {
        if (end_ - at_ < 4) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit(*at_++);
            if (digit < 0) return false;
            code = code << 4 | static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    // The lead byte takes the top bits and each later byte six more: 0x20AC becomes E2 82 AC.
    static void append_utf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Starts just after the backslash and appends the decoded character to `out`.
    bool read_escape(std::string& out) {
        if (at_ == end_) return false;
        switch (*at_++) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default: return false;
        }
        std::uint32_t code;
        if (!read_hex4(code)) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate needs a high one first
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low;
            if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
            at_ += 2;
            if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, code);
        return true;
    }

    // The text is UTF-8 already; only the quotation mark, escapes and control characters stop a run.
    bool read_string(std::string& out) {
        // The caller has checked that the cursor is on the opening quotation mark.
        ++at_;
        for (;;) {
            const char* run = at_;
            while (at_ < end_ && *at_ != '"' && *at_ != '\\' && static_cast<unsigned char>(*at_) >= 0x20) ++at_;
            out.append(run, static_cast<size_t>(at_ - run));
            if (at_ == end_) return false;
            if (*at_ == '"') {
                ++at_;
                return true;
            }
            if (*at_ != '\\') return false;  // a raw control character
            ++at_;
            if (!read_escape(out)) return false;
        }
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // As the library types numbers: without fraction or exponent a negative one is a signed
    // integer and any other an unsigned one; everything else is a double.
    bool read_number(json& out) {
        const char* start = at_;
        const bool negative = at_ < end_ && *at_ == '-';
        if (negative) ++at_;
        if (at_ == end_ || !is_digit(*at_)) return false;
        // A leading zero stands alone: in "01" the number ends after the 0, and the 1 left over
        // makes the caller fail.
        if (*at_ == '0') {
            ++at_;
        } else {
            while (at_ < end_ && is_digit(*at_)) ++at_;
        }
        bool integer = true;
        if (at_ < end_ && *at_ == '.') {
            integer = false;
            ++at_;
            if (at_ == end_ || !is_digit(*at_)) return false;
            while (at_ < end_ && is_digit(*at_)) ++at_;
        }
        if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
            integer = false;
            ++at_;
            if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
            if (at_ == end_ || !is_digit(*at_)) return false;
            while (at_ < end_ && is_digit(*at_)) ++at_;
        }
        // Out of range, the library turns an integer into a double and refuses an infinite double;
        // those rare forms are left to it.
        if (integer && negative) {
            // The steps above have settled the form, so from_chars can fail only on range. "-0" is
            // read here too, as the integer 0.
            std::int64_t value;
            if (std::from_chars(start, at_, value).ec != std::errc()) return false;
            out = value;
        } else if (integer) {
            // Holds up to 18446744073709551615; one more fails here, and with it the whole fast
            // read.
            std::uint64_t value;
            if (std::from_chars(start, at_, value).ec != std::errc()) return false;
            out = value;
        } else {
            // from_chars ignores the locale, so the point is the decimal separator everywhere.
            // "1e400" is out of range and fails.
            double value;
            if (std::from_chars(start, at_, value).ec != std::errc()) return false;
            out = value;
        }
        return true;
    }

    const char* at_;
    const char* end_;
};

}  // namespace

std::optional<json> read_json_fast(std::string_view utf8_text) {
    json value;
    if (!Reader(utf8_text).read_document(value)) return std::nullopt;
    return value;
}

}  // namespace orvix_lib::store
