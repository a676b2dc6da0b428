#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvix_service {

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The pixel size that a PNG, JPEG, WebP or BMP file states in its header, read without decoding
// the picture; none when the header cannot be read or states no size.
std::optional<ImageSize> image_size(std::string_view bytes);

}  // namespace orvix_service
