#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvix_lib::service {

// The value of the first "charset" parameter of a Content-Type value (quotes and escapes undone),
// or none when the value has no such parameter, holds anything but visible ASCII, spaces and
// tabs, or is not a well-formed media type ("type/subtype" and "; name=value" parameters).
std::optional<std::string> charset_parameter(std::string_view content_type);

}  // namespace orvix_lib::service
