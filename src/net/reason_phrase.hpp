#pragma once

#include <string>
#include <string_view>

namespace orvix_lib::net {

// The standard reason phrase of an HTTP status ("Not Found" for 404), or "<unknown status code>".
std::string_view reason_phrase(int status);

// "404 Not Found": how a status stands in the program's error messages.
std::string status_text(int status);

}  // namespace orvix_lib::net
