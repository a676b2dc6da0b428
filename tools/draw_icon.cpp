// Draws the application icon at one size as a PAM image (RGBA) on standard output, from the
// same mark as the built-in window icon; scripts/draw-icons turns it into the packaging icons.
#include <cstdio>
#include <cstdlib>
#include <fmt/core.h>

#include "shell/icon_mark.hpp"

int main(int argc, char** argv) {
    const int size = argc == 2 ? std::atoi(argv[1]) : 0;
    if (size < 16 || size > 1024) {
        fmt::print(stderr, "usage: orvix-draw-icon SIZE (16 to 1024)\n");
        return 2;
    }
    fmt::print("P7\nWIDTH {0}\nHEIGHT {0}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", size);
    std::fflush(stdout);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const auto rgba = orvix_lib::shell::icon::pixel(x, y, size);
            std::fwrite(rgba.data(), 1, rgba.size(), stdout);
        }
    }
    return 0;
}
