/*
 * Turns a Range header value into byte slices of a file in two stages. Parsing needs no file size:
 * it checks the unit, splits the set at commas and rejects the whole header at the first bad
 * element. Resolving then fits one parsed range to the actual size, so a range that is well formed
 * may still yield nothing.
 */
#include "byte_ranges.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "http_message.hpp"

namespace orvix_service {

namespace {

// Digits only; a number too large for 64 bits counts as the largest one, which no file reaches.
std::optional<std::uint64_t> position(std::string_view text) {
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value cannot wrap round to a small position.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::numeric_limits<std::uint64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

std::optional<ByteRange> parse_one(std::string_view spec) {
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto first_text = spec.substr(0, dash), last_text = spec.substr(dash + 1);
    ByteRange range;
    if (first_text.empty()) {
        // "-500" leaves first empty and sets last to 500; a lone "-" fails, as position refuses
        // empty text.
        range.last = position(last_text);
        if (!range.last) return std::nullopt;
        return range;
    }
    range.first = position(first_text);
    if (!range.first) return std::nullopt;
    if (!last_text.empty()) {
        range.last = position(last_text);
        if (!range.last || *range.last < *range.first) return std::nullopt;
    }
    return range;
}

}  // namespace

std::optional<std::vector<ByteRange>> parse_byte_ranges(std::string_view value) {
    const auto equals = value.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const auto unit = value.substr(0, equals);
    const bool bytes = std::ranges::equal(unit, std::string_view("bytes"), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    if (!bytes) return std::nullopt;

    std::vector<ByteRange> ranges;
    std::string_view rest = value.substr(equals + 1);
    while (true) {
        const auto comma = rest.find(',');
        // Without a further comma the count is npos, which takes all that remains.
        const auto spec = trim_whitespace(rest.substr(0, comma));
        // Empty list elements are allowed between commas; a set without any range is not.
        if (!spec.empty()) {
            auto range = parse_one(spec);
            if (!range) return std::nullopt;
            ranges.push_back(*range);
        }
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    if (ranges.empty()) return std::nullopt;
    return ranges;
}

std::optional<ByteSlice> resolve_range(const ByteRange& range, std::uint64_t size) {
    if (!range.first) {  // the final `last` bytes
        if (*range.last == 0 || size == 0) return std::nullopt;
        // A suffix longer than the file means all of it: "-500" of 200 bytes gives offset 0,
        // length 200.
        const std::uint64_t n = std::min(*range.last, size);
        return ByteSlice{size - n, n};
    }
    if (*range.first >= size) return std::nullopt;
    // Last is inclusive and may lie past the end: for 1000 bytes, "900-4999" ends at 999 and has
    // length 100. Size is above zero here, since first is below it, so size - 1 cannot wrap.
    const std::uint64_t end = range.last ? std::min(*range.last, size - 1) : size - 1;
    return ByteSlice{*range.first, end - *range.first + 1};
}

}  // namespace orvix_service
