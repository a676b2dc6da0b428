#pragma once

#include <string>

#include "result.hpp"

namespace orvix_lib {

// Shows a folder in the file manager; does not wait for it.
Result<void> open_folder(const std::string& path);

}  // namespace orvix_lib
