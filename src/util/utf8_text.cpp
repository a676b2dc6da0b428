#include "util/utf8_text.hpp"

namespace orvix_lib::util {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `at`, or 0 when it is ill-formed; `valid_prefix` then
// holds how many of its bytes still began a valid sequence (they are replaced together).
size_t sequence_length(std::string_view s, size_t at, size_t& valid_prefix) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    valid_prefix = 1;
    if (lead < 0x80) return 1;

    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;       // overlong
        if (lead == 0xED) high = 0x9F;      // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;       // overlong
        if (lead == 0xF4) high = 0x8F;      // beyond U+10FFFF
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if (at + i >= s.size()) return 0;
        const unsigned char c = byte(at + i);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (c < lo || c > hi) return 0;
        valid_prefix = i + 1;
    }
    return length;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    size_t at = 0;
    size_t copied = 0;  // bytes[copied, at) are well-formed and not yet copied
    while (at < bytes.size()) {
        size_t prefix = 0;
        const size_t length = sequence_length(bytes, at, prefix);
        if (length > 0) {
            at += length;
            continue;
        }
        if (out.empty()) out.reserve(bytes.size() + 8);
        out.append(bytes.substr(copied, at - copied));
        out.append(kReplacement);
        at += prefix;
        copied = at;
    }
    if (copied == 0) return std::string(bytes);
    out.append(bytes.substr(copied));
    return out;
}

}  // namespace orvix_lib::util
