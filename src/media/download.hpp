#pragma once

#include <string>

#include "app_state.hpp"
#include "result.hpp"

namespace orvix_lib {

// Saves the body of a GET of `url` at `output_path`; answers the size as "{:.1} MB".
Result<std::string> download_video(const AppState& state, const std::string& url, const std::string& output_path);

}  // namespace orvix_lib
