#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "failure.hpp"

namespace orvix_service {

inline constexpr size_t max_frame_bytes = 20 * 1024 * 1024;
// A render's memory and time grow with the frame's pixels, not with its file size.
inline constexpr std::uint32_t max_frame_side = 8192;
inline constexpr std::uint64_t max_frame_pixels = 40'000'000;

struct Image {
    std::string_view extension;     // "png", "jpg", "webp" or "bmp", from the bytes
    std::string_view content_type;  // its MIME type
    std::string bytes;
};

// Reads "data:image/<type>;base64,<data>" and checks by the bytes that it holds a PNG, JPEG, WebP
// or BMP image of at most max_frame_bytes whose header states a size within max_frame_side and
// max_frame_pixels. The declared type only has to be one of the four: the bytes decide what is
// stored.
Outcome<Image> decode_image_data_uri(std::string_view uri);

}  // namespace orvix_service
