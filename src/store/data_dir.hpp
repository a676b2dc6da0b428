#pragma once

#include <filesystem>
#include <optional>

#include "settings/settings.hpp"

namespace orvix_lib::store {

// The platform's own rules for where a user's files live, one source per platform (store/linux/).

// The user's home folder. Linux: HOME when it is set and not empty, else the user database's entry.
std::optional<std::filesystem::path> home_dir();

// The per-user application data directory; none when no home folder can be found. Linux:
// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
std::optional<std::filesystem::path> user_data_dir();

// The application data folder: the per-user data directory joined with the application
// identifier. Nothing is created here; each caller words its own failure.
std::optional<std::filesystem::path> app_data_dir(const Settings& settings);

}  // namespace orvix_lib::store
