/*
 * Turns the page's JSON message into a command name and the raw text of its arguments.
 * read_bridge_call drives a Scanner over one view of the text: it eats the punctuation of the
 * top-level object, decodes keys and the command name, and cuts the argument value out between two
 * cursor positions. The cursor only moves forward, so each step relies on the one before having
 * stopped just behind its token. Whatever goes wrong, the caller gets the same error text.
 */
#include "shell/bridge_message.hpp"

#include <optional>

namespace orvix_lib::shell {

namespace {

// A reader over JSON text that only finds where things are: it walks the message's top level and
// steps over nested values without building them.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool eat(char c) {
        skip_space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool next_is(char c) {
        skip_space();
        return at_ < text_.size() && text_[at_] == c;
    }
    bool at_end() {
        skip_space();
        return at_ == text_.size();
    }
    size_t position() const { return at_; }
    void skip_space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    // A string at the cursor, its escapes decoded to UTF-8.
    std::optional<std::string> string() {
        if (!eat('"')) return std::nullopt;
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return out;
            // JSON allows control characters in a string only as escapes, so a raw one fails the
            // whole string.
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return std::nullopt;
            switch (const char e = text_[at_++]) {
                case '"': case '\\': case '/': out += e; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    auto unit = hex4();
                    if (!unit) return std::nullopt;
                    char32_t point = *unit;
                    if (point >= 0xDC00 && point <= 0xDFFF) return std::nullopt;  // a lone low half
                    if (point >= 0xD800 && point <= 0xDBFF) {
                        if (at_ + 2 > text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u') return std::nullopt;
                        at_ += 2;
                        auto low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                        point = 0x10000 + ((point - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    append_utf8(out, point);
                    break;
                }
                default: return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Steps over one value of any kind; false when the text ends inside it or has no value here.
    bool skip_value() {
        skip_space();
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '"') return skip_string();
        if (c == '{' || c == '[') {
            // One counter serves braces and brackets alike, which finds the end of a well-formed
            // value without checking that the pairs match: {"a":[1]} counts 1, 2, 1, 0.
            int depth = 0;
            while (at_ < text_.size()) {
                const char d = text_[at_];
                // Strings are stepped over whole, so that a bracket inside one does not change the
                // depth.
                if (d == '"') {
                    if (!skip_string()) return false;
                    continue;
                }
                ++at_;
                if (d == '{' || d == '[') ++depth;
                if ((d == '}' || d == ']') && --depth == 0) return true;
            }
            return false;
        }
        // A number, true, false or null runs up to the next delimiter; its spelling is not
        // checked. An empty run, as in {"args":,}, is no value.
        const size_t start = at_;
        while (at_ < text_.size() && std::string_view(",}] \t\n\r").find(text_[at_]) == std::string_view::npos) ++at_;
        return at_ > start;
    }

private:
    bool skip_string() {
        ++at_;  // the opening quote
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            // The escaped byte is skipped unseen, so \" does not end the string. After a trailing
            // backslash the cursor lands one past the end; the loop then stops and the string
            // fails.
            if (c == '\\') ++at_;
        }
        return false;
    }

    // Reads exactly four hex digits, most significant first, in either case: 00e9 gives 0xE9.
    std::optional<char32_t> hex4() {
        if (at_ + 4 > text_.size()) return std::nullopt;
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            value <<= 4;
            if (h >= '0' && h <= '9') value |= char32_t(h - '0');
            else if (h >= 'a' && h <= 'f') value |= char32_t(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') value |= char32_t(h - 'A' + 10);
            else return std::nullopt;
        }
        return value;
    }

    // Expects a code point that is not a surrogate half, which string() has ruled out. U+00E9
    // takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
    static void append_utf8(std::string& out, char32_t point) {
        if (point < 0x80) {
            out += char(point);
        } else if (point < 0x800) {
            out += char(0xC0 | (point >> 6));
            out += char(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            out += char(0xE0 | (point >> 12));
            out += char(0x80 | ((point >> 6) & 0x3F));
            out += char(0x80 | (point & 0x3F));
        } else {
            out += char(0xF0 | (point >> 18));
            out += char(0x80 | ((point >> 12) & 0x3F));
            out += char(0x80 | ((point >> 6) & 0x3F));
            out += char(0x80 | (point & 0x3F));
        }
    }

    // A view only: the message text must outlive the scanner.
    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

Result<BridgeCall> read_bridge_call(std::string_view json_text) {
    const auto invalid = [] { return fail("invalid message: expected {cmd, args}"); };
    Scanner in(json_text);
    if (!in.eat('{')) return invalid();
    std::optional<std::string> name;
    std::string_view args;
    bool first = true;
    while (!in.eat('}')) {
        // A trailing comma fails as well: once a comma is eaten, the next token must be a quoted
        // key.
        if (!first && !in.eat(',')) return invalid();
        first = false;
        if (!in.next_is('"')) return invalid();
        const auto key = in.string();
        if (!key || !in.eat(':')) return invalid();
        if (*key == "cmd") {
            // Any other kind of value leaves the message without a name.
            if (in.next_is('"')) {
                name = in.string();
                if (!name) return invalid();
            } else {
                name.reset();
                if (!in.skip_value()) return invalid();
            }
            continue;
        }
        in.skip_space();
        // Taken after the white space, so the slice holds the bare value and the comparison with
        // "null" below works.
        const size_t start = in.position();
        if (!in.skip_value()) return invalid();
        if (*key == "args") args = json_text.substr(start, in.position() - start);
    }
    // Text after the closing brace makes the message invalid, as does a missing name.
    if (!in.at_end() || !name) return invalid();
    // skip_value never accepts an empty value, so empty args can only mean that the member was
    // absent.
    if (args.empty() || args == "null") return BridgeCall{std::move(*name), "{}"};
    return BridgeCall{std::move(*name), std::string(args)};
}

}  // namespace orvix_lib::shell
