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

// Whether a folder is this user's alone to write in, and so the service's to close: owned by this
// user and open to no one else's writing (other users' write access, a group's other than the
// user's own, or the sticky bit that shared folders such as the system's temporary folder carry);
// taking others' access from any other folder would take their folder from them. A symbolic link
// is judged by the folder it names, and must itself be this user's. Fails with the reason, as
// words that follow "the folder, which".
Result<void> check_own_folder(const std::filesystem::path& folder);

// Takes group and other access away from a folder, from the entries in it named in `own_entries`
// and from everything inside those, without following symbolic links. Answers the files and
// folders it changed.
Result<std::vector<std::filesystem::path>> take_others_access(const std::filesystem::path& folder,
                                                              const std::vector<std::string>& own_entries);

}  // namespace orvix_service
