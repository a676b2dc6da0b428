/*
 * Finds the charset in a Content-Type value by walking the header once from left to right.
 * charset_parameter first rejects characters outside the permitted range, then drives a Scanner
 * whose steps consume what they recognise from the front of the text. A charset found early is
 * held back until the end is reached, so a malformed tail discards it.
 */
#include "service/media_type.hpp"

#include <algorithm>

namespace orvix_lib::service {

namespace {

bool is_tchar(char c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alnum || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Reads the media type's grammar from the front of `rest`, one piece at a time.
class Scanner {
public:
    explicit Scanner(std::string_view text) : rest_(text) {}

    bool at_end() const { return rest_.empty(); }
    void skip_blanks() {
        while (!rest_.empty() && is_blank(rest_.front())) rest_.remove_prefix(1);
    }
    bool next_is(char c) const { return !rest_.empty() && rest_.front() == c; }
    bool take(char c) {
        if (rest_.empty() || rest_.front() != c) return false;
        rest_.remove_prefix(1);
        return true;
    }
    // Takes the longest run of token characters; an empty run is a failure, so "=x" has no name.
    std::optional<std::string_view> token() {
        const size_t n = static_cast<size_t>(std::ranges::find_if_not(rest_, is_tchar) - rest_.begin());
        if (n == 0) return std::nullopt;
        const auto out = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return out;
    }
    // Consumes input even when it fails after the opening quote. With the closing quote missing
    // everything is used up, so the caller's fallback to token() fails too.
    std::optional<std::string> quoted_string() {
        if (!take('"')) return std::nullopt;
        std::string out;
        while (!rest_.empty()) {
            const char c = rest_.front();
            rest_.remove_prefix(1);
            if (c == '"') return out;
            // A backslash makes the next character literal, so a\"b inside the quotes gives a"b.
            if (c == '\\') {
                if (rest_.empty()) return std::nullopt;
                out += rest_.front();
                rest_.remove_prefix(1);
            } else {
                out += c;
            }
        }
        return std::nullopt;  // no closing quote
    }

private:
    // A view into the caller's text, so tokens stay valid only as long as that text does.
    std::string_view rest_;
};

}  // namespace

std::optional<std::string> charset_parameter(std::string_view content_type) {
    const bool printable = std::ranges::all_of(content_type, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u <= 0x7e);
    });
    if (!printable) return std::nullopt;

    Scanner scan(content_type);
    scan.skip_blanks();
    if (!scan.token() || !scan.take('/') || !scan.token()) return std::nullopt;

    std::optional<std::string> charset;
    for (;;) {
        scan.skip_blanks();
        if (scan.at_end()) return charset;
        if (!scan.take(';')) return std::nullopt;
        scan.skip_blanks();
        // Empty parameters (";;" or a trailing ";") are allowed by the grammar.
        if (scan.at_end() || scan.next_is(';')) continue;
        const auto name = scan.token();
        // No blanks are skipped around the equals sign, so a value with "charset = utf-8" is
        // rejected as a whole.
        if (!name || !scan.take('=')) return std::nullopt;
        std::optional<std::string> value;
        if (auto quoted = scan.quoted_string()) {
            value = std::move(quoted);
        } else if (auto plain = scan.token()) {
            value = std::string(*plain);
        } else {
            return std::nullopt;
        }
        // The first charset wins: "a/b; charset=x; charset=y" gives x.
        if (!charset && iequals(*name, "charset")) charset = std::move(value);
    }
}

}  // namespace orvix_lib::service
