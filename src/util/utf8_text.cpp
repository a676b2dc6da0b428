/*
 * Steps through bytes as UTF-8, writes code points back and repairs ill-formed text. For non-ASCII
 * bytes read_utf8 alone decides what is well formed; the checker and the lossy reader advance by
 * the length it returns, which is at least 1, so their loops end. The checker skips ASCII on its
 * own, and the lossy reader copies well-formed stretches whole between replacements.
 */
#include "util/utf8_text.hpp"

#include <cstdint>
#include <cstring>

namespace orvix_lib::util {

Utf8Step read_utf8(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};

    constexpr char32_t kReplacement = 0xFFFD;
    std::size_t length = 0;
    char32_t code = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return {kReplacement, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        // Only the `i` bytes accepted so far are consumed, so an offending byte starts the next
        // step: E2 82 41 gives one U+FFFD of length 2 and then `A`.
        if (i >= bytes.size()) return {kReplacement, i, false};
        const unsigned char c = byte(i);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return {kReplacement, i, false};
        // C3 9F, for example, gives 0x03 shifted left by 6 plus 0x1F, which is 0xDF.
        code = (code << 6) | (c & 0x3F);
    }
    return {code, length, true};
}

// Surrogates and values above U+10FFFF are not checked for, so the caller must pass a scalar
// value.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool is_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Runs of ASCII, the bulk of any JSON text, are checked eight bytes at a time.
        while (bytes.size() - at >= 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, bytes.data() + at, 8);
            // The mask tests the top bit of each of the eight bytes, so the machine's byte order
            // does not matter.
            if (chunk & 0x8080808080808080ULL) break;
            at += 8;
        }
        if (at == bytes.size()) break;
        // Reached when the next eight bytes hold a non-ASCII byte or fewer than eight remain;
        // ASCII here is stepped singly.
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        const Utf8Step step = read_utf8(bytes.substr(at));
        if (!step.valid) return false;
        at += step.length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    std::size_t at = 0;
    std::size_t copied = 0;  // bytes[copied, at) are well-formed and not yet copied
    while (at < bytes.size()) {
        const Utf8Step step = read_utf8(bytes.substr(at));
        if (step.valid) {
            at += step.length;
            continue;
        }
        if (out.empty()) out.reserve(bytes.size() + 8);
        out.append(bytes.substr(copied, at - copied));
        out.append(kReplacementCharacter);
        at += step.length;
        copied = at;
    }
    // Each replacement moves `copied` forward by at least one, so zero means that nothing was
    // ill-formed.
    if (copied == 0) return std::string(bytes);
    out.append(bytes.substr(copied));
    return out;
}

std::string lossy_utf8(std::string&& bytes) {
    if (is_utf8(bytes)) return std::move(bytes);
    return lossy_utf8(std::string_view(bytes));
}

}  // namespace orvix_lib::util
