/*
 * Supplies the built-in window icon as a view of pixels computed at compile time. Views compare by
 * size and content, so equal images in different memory are equal.
 */
#include "shell/window_icon.hpp"

#include <algorithm>
#include <array>

#include "shell/icon_mark.hpp"

namespace orvix_lib::shell {

namespace {

constexpr int kSide = 32;

constexpr std::array<std::uint8_t, kSide * kSide * 4> draw() {
    std::array<std::uint8_t, kSide * kSide * 4> pixels{};
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const auto rgba = icon::pixel(x, y, kSide);
            // Four bytes a pixel, row by row: x = 1, y = 2 starts at (2 * 32 + 1) * 4 = 260.
            std::copy(rgba.begin(), rgba.end(), pixels.begin() + (y * kSide + x) * 4);
        }
    }
    return pixels;
}

// Drawn by the compiler, so start-up neither decodes nor draws anything.
constexpr auto kPixels = draw();

}  // namespace

bool ImageView::operator==(const ImageView& other) const {
    return width == other.width && height == other.height && std::ranges::equal(rgba, other.rgba);
}

ImageView default_window_icon() {
    return ImageView{.rgba = kPixels, .width = kSide, .height = kSide};
}

}  // namespace orvix_lib::shell
