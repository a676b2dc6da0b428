#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "result.hpp"
#include "settings/settings.hpp"

namespace orvix_lib::store {

// The paths of the stored files in the application data folder. Each call creates the folder
// with every missing ancestor, so that a later write has a place to go.
Result<std::filesystem::path> credentials_file_path(const Settings& settings);
Result<std::filesystem::path> history_file_path(const Settings& settings);
Result<std::filesystem::path> pending_jobs_file_path(const Settings& settings);

// `name` inside `folder`, after creating the folder; no folder means no home folder was found.
Result<std::filesystem::path> data_file_path(const std::optional<std::filesystem::path>& folder,
                                             std::string_view name);

}  // namespace orvix_lib::store

// The rest of the program calls these by their names in orvix_lib.
namespace orvix_lib {
using store::credentials_file_path;
using store::history_file_path;
}  // namespace orvix_lib
