#pragma once

#include <string>

#include "app_state.hpp"
#include "result.hpp"
#include "settings.hpp"

namespace orvix_lib {

// "ready" when both ffmpeg and ffprobe can be found, else "missing"; never fails.
Result<std::string> check_ffmpeg_status(const Settings& settings);

// Downloads, checks and unpacks both programs into the application's bin folder.
Result<std::string> install_ffmpeg(const AppState& state, const Settings& settings);

}  // namespace orvix_lib
