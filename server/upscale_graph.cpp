#include "upscale_graph.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/core.h>

namespace orvix_service {

namespace {

struct Method {
    std::string_view upscaler;
    std::string_view scale_flags;
    std::string_view after;  // filters run on the scaled picture
};

constexpr std::array<Method, 4> methods{{
    {"topaz", "lanczos+accurate_rnd+full_chroma_int", ""},
    {"crystal", "spline+accurate_rnd+full_chroma_int", ""},
    {"bytedance", "bicubic+accurate_rnd+full_chroma_int", ""},
    // A light unsharp mask on the luma restores some of the edge contrast that enlarging softens.
    {"realesrgan", "lanczos+accurate_rnd+full_chroma_int", ",unsharp=5:5:0.6:5:5:0"},
}};

constexpr std::array<std::pair<std::string_view, int>, 2> targets{{{"2k", 1440}, {"4k", 2160}}};

}  // namespace

Result<std::string> upscale_graph(std::string_view upscaler, std::string_view target) {
    const auto method = std::ranges::find(methods, upscaler, &Method::upscaler);
    if (method == methods.end()) return orvix_lib::fail("Unknown upscaler (expected topaz, crystal, bytedance or realesrgan)");
    const auto size = std::ranges::find(targets, target, &std::pair<std::string_view, int>::first);
    if (size == targets.end()) return orvix_lib::fail("Unknown upscale target (expected 2k or 4k)");

    // The picture's shape as shown (sample aspect ratio applied); its short side becomes the
    // target's, and the result has square samples.
    const int s = size->second;
    const std::string wide = "gte(iw*sar\\,ih)";
    return fmt::format("scale=w=if({0}\\,2*round({1}*iw*sar/ih/2)\\,{1}):h=if({0}\\,{1}\\,2*round({1}*ih/(iw*sar)/2)):"
                       "flags={2},setsar=1{3}",
                       wide, s, method->scale_flags, method->after);
}

}  // namespace orvix_service
