#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "result.hpp"
#include "settings/settings.hpp"

namespace orvix_lib::media {

// The application's own `bin` folder inside its data folder; never created here.
Result<std::filesystem::path> ffmpeg_bin_dir(const Settings& settings = Settings::builtin());

// Where to run a program from: the bin folder's copy, else the first of /usr/local/bin,
// /opt/homebrew/bin, /usr/bin and /bin that has it, else the bare name (left to PATH).
std::string resolve_bin(std::string_view name, const Settings& settings = Settings::builtin());

// "ready" when both ffmpeg and ffprobe can be found, else "missing"; never fails.
Result<std::string> check_ffmpeg_status(const Settings& settings);

// Downloads, checks and unpacks both programs into the application's bin folder.
Result<std::string> install_ffmpeg(const AppState& state, const Settings& settings);

// Fetches the archive at `url`, checks its SHA-256 against `expected_sha256` (hex, any case),
// unpacks it into `destination` with unzip and checks that `name` came out of it.
Result<void> download_and_extract_zip(const net::Client& client, const std::string& url,
                                      const std::string& expected_sha256, const std::filesystem::path& destination,
                                      const std::string& name);

}  // namespace orvix_lib::media

// The rest of the program calls these by their names in orvix_lib.
namespace orvix_lib {
using media::ffmpeg_bin_dir;
using media::resolve_bin;
using media::download_and_extract_zip;
}  // namespace orvix_lib
