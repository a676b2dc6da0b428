#pragma once

#include <array>
#include <cstdint>

namespace orvix_lib::shell::icon {

// The page's accent colour, #6366F1.
inline constexpr std::array<std::uint8_t, 3> kIndigo{0x63, 0x66, 0xF1};

// The mark is a white ring centred in a box of 14/32 of the icon's side; every size of the icon
// is drawn from this one description so that they all look alike.
inline constexpr double kMarkShare = 14.0 / 32.0;
inline constexpr double kInnerRadiusShare = 4.5 / 7.0;
inline constexpr int kSamplesPerAxis = 4;

// The part of pixel (x, y) of a size-by-size icon that the mark covers, from 0 to 1, found by
// sampling a grid inside the pixel: this is what makes the ring's edges anti-aliased.
constexpr double mark_coverage(int x, int y, int size) {
    const double centre = size / 2.0;
    const double outer = size * kMarkShare / 2.0;
    const double inner = outer * kInnerRadiusShare;
    int hits = 0;
    for (int sy = 0; sy < kSamplesPerAxis; ++sy) {
        for (int sx = 0; sx < kSamplesPerAxis; ++sx) {
            const double dx = x + (sx + 0.5) / kSamplesPerAxis - centre;
            const double dy = y + (sy + 0.5) / kSamplesPerAxis - centre;
            const double d2 = dx * dx + dy * dy;
            if (d2 <= outer * outer && d2 >= inner * inner) ++hits;
        }
    }
    return static_cast<double>(hits) / (kSamplesPerAxis * kSamplesPerAxis);
}

// One opaque RGBA pixel: indigo blended towards white by the mark's coverage.
constexpr std::array<std::uint8_t, 4> pixel(int x, int y, int size) {
    const double a = mark_coverage(x, y, size);
    std::array<std::uint8_t, 4> rgba{0, 0, 0, 0xFF};
    for (int c = 0; c < 3; ++c) {
        rgba[c] = static_cast<std::uint8_t>(kIndigo[c] * (1.0 - a) + 255.0 * a + 0.5);
    }
    return rgba;
}

}  // namespace orvix_lib::shell::icon
