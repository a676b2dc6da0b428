/*
 * Turns errno values into text; read the last error before another call overwrites it.
 */
#include "util/os_error.hpp"

#include <cerrno>
#include <system_error>

namespace orvix_lib::util {

std::string os_error_text(int error) { return std::generic_category().message(error); }

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace orvix_lib::util
