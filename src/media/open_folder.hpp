#pragma once

#include <string>

#include "result.hpp"

namespace orvix_lib::media {

// Shows a folder in the file manager; does not wait for it.
Result<void> open_folder(const std::string& path);

}  // namespace orvix_lib::media

// The rest of the program calls it by its name in orvix_lib.
namespace orvix_lib {
using media::open_folder;
}  // namespace orvix_lib
