#pragma once

#include <string>

#include "result.hpp"

namespace orvix_lib::media {

// Hands a path to the desktop's file manager (or a file's default application) and does not
// wait for it. Fails with the operating system's text when nothing can be started.
Result<void> show_in_file_manager(const std::string& path);

}  // namespace orvix_lib::media
