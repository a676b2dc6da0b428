#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvix_service {

// The regular file that `relative` (a path from a request, '/'-separated) names inside `root`, or
// none. Only plain names are walked: no empty, "." or ".." segment, no hidden name, no backslash or
// control character, and the resolved file (symbolic links followed) must still lie inside root.
std::optional<std::filesystem::path> locate_under(const std::filesystem::path& root, std::string_view relative);

// The Content-Type of a stored file, by its extension.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace orvix_service
