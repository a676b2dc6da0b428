#pragma once

#include <string>
#include <string_view>

namespace orvix_lib::util {

// Bytes read as UTF-8 text: every ill-formed sequence becomes one U+FFFD per maximal invalid
// subpart, the usual "lossy" reading. Output of child processes and path bytes go through it before
// they reach a message, since the page's JSON must be valid UTF-8.
std::string lossy_utf8(std::string_view bytes);

}  // namespace orvix_lib::util
