/*
 * Turns a base64 data URI into an Image, or into a refusal with the status and text for the
 * client. The text around the first comma is checked first, then the length, and only then is the
 * payload decoded. From there the bytes decide: sniff picks the format by its leading bytes, and
 * image_size reads the dimensions that are held against the limits. The first check that fails
 * ends the work.
 */
#include "image_data.hpp"

#include <array>

#include "image_size.hpp"
#include "util/encoding.hpp"

namespace orvix_service {

namespace {

// Both views point at string literals, so an Image that copies them stays valid however long it is
// kept.
struct Format {
    std::string_view extension;
    std::string_view content_type;
};

constexpr std::array<std::string_view, 5> declared_types{"image/png", "image/jpeg", "image/jpg", "image/webp",
                                                         "image/bmp"};

const Format* sniff(std::string_view bytes) {
    static constexpr Format png{"png", "image/png"}, jpeg{"jpg", "image/jpeg"}, webp{"webp", "image/webp"},
        bmp{"bmp", "image/bmp"};
    if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return &png;
    if (bytes.starts_with("\xff\xd8\xff")) return &jpeg;
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return &webp;
    // A BMP file header is 14 bytes, followed by at least a 12-byte information header.
    if (bytes.size() >= 26 && bytes.starts_with("BM")) return &bmp;
    return nullptr;
}

}  // namespace

Outcome<Image> decode_image_data_uri(std::string_view uri) {
    constexpr std::string_view scheme = "data:", marker = ";base64,";
    const auto comma = uri.find(',');
    if (!uri.starts_with(scheme) || comma == std::string_view::npos || comma < marker.size() - 1)
        return refuse(400, "frame_base64 must be a base64 data URI");
    const auto header = uri.substr(0, comma + 1);
    if (!header.ends_with(marker)) return refuse(400, "frame_base64 must be a base64 data URI");
    // Scheme and marker cannot overlap, so the header has at least 13 characters here and the
    // subtraction cannot wrap. "data:image/png;base64," has 22: less 5 and 8, the 9 of "image/png"
    // remain.
    const auto declared = header.substr(scheme.size(), header.size() - scheme.size() - marker.size());
    bool known = false;
    for (auto type : declared_types) known = known || declared == type;
    if (!known) return refuse(400, "Unsupported image type: " + std::string(declared.substr(0, 64)));

    const auto payload = uri.substr(comma + 1);
    // Refuse before decoding: the size of the decoded bytes follows from the text's length.
    if (payload.size() / 4 * 3 > max_frame_bytes + 2) return refuse(413, "Frame is larger than 20 MB");
    auto bytes = orvix_lib::util::base64_decode(payload);
    if (!bytes) return refuse(400, "frame_base64 holds invalid base64");
    // The estimate above ignores padding and so lets slightly too much through: 6,990,507 groups
    // of four without padding decode to 20,971,521 bytes, one over the limit, and are caught here.
    if (bytes->size() > max_frame_bytes) return refuse(413, "Frame is larger than 20 MB");
    const Format* format = sniff(*bytes);
    if (!format) return refuse(400, "Frame is not a PNG, JPEG, WebP or BMP image");
    const auto size = image_size(*bytes);
    if (!size) return refuse(400, "Frame's image header cannot be read");
    // The sides alone are not enough: 8192x8192 passes them but has 67,108,864 pixels and is
    // refused, while 8000x5000 is exactly at the limit and passes.
    if (size->width > max_frame_side || size->height > max_frame_side ||
        std::uint64_t{size->width} * size->height > max_frame_pixels)
        return refuse(400, "Frame is " + std::to_string(size->width) + "x" + std::to_string(size->height) +
                               " pixels; frames may be at most 8192 pixels on a side and 40 megapixels");
    return Image{format->extension, format->content_type, std::move(*bytes)};
}

}  // namespace orvix_service
