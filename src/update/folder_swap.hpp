#pragma once

#include <filesystem>

#include "result.hpp"

namespace orvix_lib::update {

// Gives each of two folders on one file system the other's name in one step, so that neither
// name is ever missing, not even after a crash halfway. Fails with the operating system's text.
Result<void> exchange_folders(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace orvix_lib::update
