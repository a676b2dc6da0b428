#include "image_size.hpp"

#include <cstdlib>

namespace orvix_service {

namespace {

std::uint32_t byte(std::string_view b, size_t at) { return static_cast<unsigned char>(b[at]); }
std::uint32_t be16(std::string_view b, size_t at) { return byte(b, at) << 8 | byte(b, at + 1); }
std::uint32_t be32(std::string_view b, size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }
std::uint32_t le16(std::string_view b, size_t at) { return byte(b, at) | byte(b, at + 1) << 8; }
std::uint32_t le24(std::string_view b, size_t at) { return le16(b, at) | byte(b, at + 2) << 16; }
std::uint32_t le32(std::string_view b, size_t at) { return le24(b, at) | byte(b, at + 3) << 24; }

std::optional<ImageSize> sized(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    return ImageSize{width, height};
}

// The first chunk after the signature is always the header.
std::optional<ImageSize> png_size(std::string_view b) {
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
    return sized(be32(b, 16), be32(b, 20));
}

// The frame header (a SOFn marker) comes before the first scan; the segments before it are
// skipped by their lengths.
std::optional<ImageSize> jpeg_size(std::string_view b) {
    size_t at = 2;
    while (at + 4 <= b.size()) {
        if (byte(b, at) != 0xff) return std::nullopt;
        const std::uint32_t marker = byte(b, at + 1);
        if (marker == 0xff) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {  // markers without a segment
            at += 2;
            continue;
        }
        if (marker == 0xd9 || marker == 0xda) return std::nullopt;  // the end, or a scan, before any frame
        const size_t length = be16(b, at + 2);
        if (length < 2) return std::nullopt;
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            if (at + 9 > b.size()) return std::nullopt;
            return sized(be16(b, at + 7), be16(b, at + 5));
        }
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<ImageSize> webp_size(std::string_view b) {
    if (b.size() < 30) return std::nullopt;
    const auto chunk = b.substr(12, 4);
    if (chunk == "VP8 ") {  // lossy: a key frame's start code, then 14-bit sizes
        if (b.substr(23, 3) != "\x9d\x01\x2a") return std::nullopt;
        return sized(le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff);
    }
    if (chunk == "VP8L") {  // lossless: a signature byte, then 14-bit sizes less one
        if (byte(b, 20) != 0x2f) return std::nullopt;
        const std::uint32_t bits = le32(b, 21);
        return sized((bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
    }
    if (chunk == "VP8X") return sized(le24(b, 24) + 1, le24(b, 27) + 1);  // extended: the canvas
    return std::nullopt;
}

std::optional<ImageSize> bmp_size(std::string_view b) {
    if (b.size() < 26) return std::nullopt;
    const std::uint32_t header = le32(b, 14);
    if (header == 12) return sized(le16(b, 18), le16(b, 20));
    if (header < 16) return std::nullopt;
    // The height is negative for rows stored top-down.
    const auto width = static_cast<std::int32_t>(le32(b, 18)), height = static_cast<std::int32_t>(le32(b, 22));
    if (width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
    return sized(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(std::abs(height)));
}

}  // namespace

std::optional<ImageSize> image_size(std::string_view b) {
    if (b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return png_size(b);
    if (b.starts_with("\xff\xd8\xff")) return jpeg_size(b);
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return webp_size(b);
    if (b.starts_with("BM")) return bmp_size(b);
    return std::nullopt;
}

}  // namespace orvix_service
