#pragma once

#include <string>
#include <string_view>

#include "result.hpp"

namespace orvix_service {

using orvix_lib::Result;

// The -vf text that scales a video to an upscale target's class: the short side becomes 1440
// ("2k") or 2160 ("4k"), the long side follows the video's own shape, rounded to an even number.
// Each upscaler id names its own scaling method. An unknown id or target is an error.
Result<std::string> upscale_graph(std::string_view upscaler, std::string_view target);

}  // namespace orvix_service
