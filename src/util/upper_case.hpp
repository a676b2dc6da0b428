#pragma once

#include <string>
#include <string_view>

namespace orvix_lib::util {

// Unicode upper-casing of UTF-8 text with the full mappings, so that one character may become
// several ("ß" becomes "SS"). Bytes that are not valid UTF-8 are kept as they are.
std::string upper_case(std::string_view utf8);

}  // namespace orvix_lib::util
