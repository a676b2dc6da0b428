#pragma once

#include <cstdint>
#include <span>

namespace orvix_lib::shell {

// An RGBA image that views pixels owned elsewhere (rows from top to bottom, 8 bits a channel).
struct ImageView {
    std::span<const std::uint8_t> rgba{};
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const ImageView& other) const;
};

// The built-in window icon: 32 by 32 opaque pixels, indigo with a white ring in the middle
// 14 by 14. The pixels live in the program's read-only data; the view is never a copy.
ImageView default_window_icon();

}  // namespace orvix_lib::shell
