#pragma once

#include <expected>
#include <string>

namespace orvix_lib {

// Every fallible operation of the program answers a value or one human-readable message;
// there are no error codes.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace orvix_lib
