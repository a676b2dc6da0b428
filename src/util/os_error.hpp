#pragma once

#include <string>

namespace orvix_lib::util {

// The system's text for an errno value ("No such file or directory"), as messages show it.
std::string os_error_text(int error);

// The text for the errno value that the last failed call left.
std::string last_os_error_text();

}  // namespace orvix_lib::util
