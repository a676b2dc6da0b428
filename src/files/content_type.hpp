#pragma once

#include <string_view>

namespace orvix_lib::files {

// The Content-Type that a file is served with, from its name's extension (case-insensitive);
// "application/octet-stream" for anything unknown.
std::string_view content_type_for(std::string_view file_name);

}  // namespace orvix_lib::files
