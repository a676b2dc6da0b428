#pragma once

#include <optional>
#include <string_view>

#include "shell/permissions.hpp"

namespace orvix_lib::shell {

// A URL pattern in which "*" stands for any run of characters (slashes included) and every
// other character stands for itself.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

// The URL opener's rule: a denied URL is refused; otherwise an allow entry must match the URL
// and name the same program as the call, where an entry without "app" admits only calls that
// leave the choice of program to the system.
bool opener_scope_allows(const GrantScope& scope, std::string_view url,
                         std::optional<std::string_view> app = std::nullopt);

}  // namespace orvix_lib::shell
