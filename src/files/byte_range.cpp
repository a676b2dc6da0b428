/*
 * Turns a Range header and a file size into one of three outcomes, with any range it yields cut to
 * lie within the file.
 */
#include "files/byte_range.hpp"

#include <algorithm>
#include <charconv>

namespace orvix_lib::files {

namespace {

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A tail, as in "12x", or a number beyond 64 bits makes the text no number.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

RangeRequest parse_range(std::string_view header, std::uint64_t size) {
    constexpr std::string_view kUnit = "bytes=";
    if (!header.starts_with(kUnit)) return {};
    const auto spec = header.substr(kUnit.size());
    if (spec.find(',') != std::string_view::npos) return {};
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return {};
    const auto first_text = spec.substr(0, dash);
    const auto last_text = spec.substr(dash + 1);
    if (first_text.empty()) {  // a suffix: the last N bytes
        const auto suffix = number(last_text);
        if (!suffix) return {};
        // An empty file must stop here, since size - 1 would wrap around. Of 100 bytes, a suffix
        // of 30 gives 70-99 and one of 500 gives 0-99.
        if (*suffix == 0 || size == 0) return {false, std::nullopt};
        return {false, ByteRange{size - std::min(*suffix, size), size - 1}};
    }
    const auto first = number(first_text);
    if (!first) return {};
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!last_text.empty()) {
        const auto asked = number(last_text);
        // Compared with the end as asked, before the cut to the file's size: "200-300" of 100
        // bytes goes on to be unsatisfiable, while "5-2" is ignored.
        if (!asked || *asked < *first) return {};
        last = std::min(*asked, last);
    }
    if (*first >= size) return {false, std::nullopt};
    return {false, ByteRange{*first, last}};
}

}  // namespace orvix_lib::files
