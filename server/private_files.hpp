#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace orvix_service {

using orvix_lib::Result;

// The data folder holds sign-in links, users' frames and videos and the database of accounts: only
// the service's own user may reach any of it. What the service creates there is made for that user
// alone (folders 0700, files 0600), whatever the umask of the process.

// Creates a folder and those above it that are missing, each one private.
Result<void> create_private_folders(const std::filesystem::path& folder);

// Creates or replaces a file, private, with these bytes; no other user can open it, not even while
// it is being written.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

// Takes group and other access away from a folder, from the entries in it named in `own_entries`
// and from everything inside those, without following symbolic links. Answers the files and
// folders it changed.
Result<std::vector<std::filesystem::path>> take_others_access(const std::filesystem::path& folder,
                                                              const std::vector<std::string>& own_entries);

}  // namespace orvix_service
