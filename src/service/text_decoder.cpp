/*
 * Turns a response body into UTF-8 text. decode_body picks the encoding from the Content-Type and
 * hands over to decode_text, which lets a byte-order mark overrule that choice and then runs one
 * decoder. Bad input is not reported as an error: U+FFFD goes in its place, and callers get a
 * plain string. The only outside resource is an iconv descriptor, opened and closed within a
 * single call.
 */
#include "service/text_decoder.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "service/media_type.hpp"
#include "util/utf8_text.hpp"

namespace orvix_lib::service {

namespace {

using util::append_utf8;
using util::kReplacementCharacter;

// A BOM, when there was one, is cut off before the text is read.
std::string decode_utf8(std::string bytes, size_t start) {
    if (start > 0) bytes.erase(0, start);
    return util::lossy_utf8(std::move(bytes));
}

// Reads the bytes as 16-bit units and joins surrogate pairs. For D83D DE00 the lead gives 0x3D <<
// 10 = 0xF400 and the trail 0x200, which with 0x10000 makes U+1F600.
std::string decode_utf16(std::string_view in, bool big_endian) {
    std::string out;
    out.reserve(in.size());
    // A lead surrogate waiting for its trail, empty between characters.
    std::optional<char16_t> lead;
    size_t i = 0;
    // The test adds to i because size() - 1 would wrap round on empty input.
    for (; i + 1 < in.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(in[i]), b1 = static_cast<unsigned char>(in[i + 1]);
        const auto unit = static_cast<char16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
        if (lead) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((static_cast<char32_t>(*lead) - 0xD800) << 10) + (unit - 0xDC00));
                lead.reset();
                continue;
            }
            // The waiting lead was alone and costs one U+FFFD; the current unit is then judged
            // afresh below, so the character after it is not lost.
            out += kReplacementCharacter;
            lead.reset();
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            lead = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out += kReplacementCharacter;
        } else {
            append_utf8(out, unit);
        }
    }
    // A dangling surrogate or odd byte at the end is one error.
    if (lead || i < in.size()) out += kReplacementCharacter;
    return out;
}

std::string decode_windows1252(std::string_view in) {
    // Only 0x80 to 0x9F differ from Latin-1; the five holes of the code page map to the C1
    // controls of the same number.
    static constexpr std::array<char16_t, 32> kHigh{
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        const auto b = static_cast<unsigned char>(c);
        // 0x80 becomes U+20AC through the table; 0xE9 lies outside it and is already its own code
        // point, U+00E9.
        append_utf8(out, b >= 0x80 && b <= 0x9F ? kHigh[b - 0x80] : b);
    }
    return out;
}

// ASCII stays as it is and the upper half moves to the private use area: 0x80 becomes U+F780 and
// 0xFF becomes U+F7FF.
std::string decode_x_user_defined(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        const auto b = static_cast<unsigned char>(c);
        append_utf8(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
    }
    return out;
}

// Owns one conversion descriptor. Copying is barred because two owners would close it twice.
class Iconv {
public:
    explicit Iconv(const char* from) : cd_(iconv_open("UTF-8", from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // iconv_open reports failure as -1 cast to the descriptor type, not as null.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

std::string decode_iconv(std::string bytes, size_t start, const char* from) {
    const Iconv converter(from);
    // Without glibc's converter modules the one sound reading left is the default encoding.
    if (!converter.ok()) return decode_utf8(std::move(bytes), start);

    std::string out;
    out.reserve(bytes.size() - start);
    char* in = bytes.data() + start;
    size_t in_left = bytes.size() - start;
    std::array<char, 8192> buffer;
    while (in_left > 0) {
        char* dst = buffer.data();
        size_t dst_left = buffer.size();
        const size_t done = iconv(converter.get(), &in, &in_left, &dst, &dst_left);
        // errno is saved before the append, which may allocate and change it.
        const int error = done == static_cast<size_t>(-1) ? errno : 0;
        // Whatever was converted is kept even when the call stopped on an error. E2BIG only means
        // the buffer filled up, so the loop goes round again with the whole buffer free.
        out.append(buffer.data(), buffer.size() - dst_left);
        if (error == EILSEQ) {
            out += kReplacementCharacter;
            // Stepping over one byte guarantees progress, since iconv leaves the input at the bad
            // sequence.
            ++in;
            --in_left;
        } else if (error == EINVAL) {
            out += kReplacementCharacter;  // a sequence cut off by the end of the body
            break;
        } else if (error != E2BIG && error != 0) {
            out += kReplacementCharacter;
            break;
        }
    }
    return out;
}

}  // namespace

std::string decode_text(std::string bytes, const Encoding& encoding) {
    const std::string_view head(bytes.data(), std::min<size_t>(bytes.size(), 3));
    if (head.starts_with("\xEF\xBB\xBF")) return decode_utf8(std::move(bytes), 3);
    if (head.starts_with("\xFF\xFE")) return decode_utf16(std::string_view(bytes).substr(2), false);
    if (head.starts_with("\xFE\xFF")) return decode_utf16(std::string_view(bytes).substr(2), true);

    switch (encoding.decoder) {
        case Decoder::utf8: return decode_utf8(std::move(bytes), 0);
        case Decoder::utf16le: return decode_utf16(bytes, false);
        case Decoder::utf16be: return decode_utf16(bytes, true);
        case Decoder::windows1252: return decode_windows1252(bytes);
        case Decoder::x_user_defined: return decode_x_user_defined(bytes);
        // The encoding exists to make unsafe content unreadable: any content is one error.
        case Decoder::replacement: return bytes.empty() ? std::string() : std::string(kReplacementCharacter);
        case Decoder::iconv: return decode_iconv(std::move(bytes), 0, encoding.iconv_name);
    }
    return decode_utf8(std::move(bytes), 0);
}

std::string decode_body(std::string bytes, std::optional<std::string_view> content_type) {
    const Encoding* encoding = nullptr;
    if (content_type) {
        if (const auto charset = charset_parameter(*content_type)) encoding = encoding_for_label(*charset);
    }
    return decode_text(std::move(bytes), encoding ? *encoding : utf8_encoding());
}

}  // namespace orvix_lib::service
