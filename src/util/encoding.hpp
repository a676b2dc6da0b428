#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvix_lib::util {

// Standard base64 (RFC 4648 section 4) with padding.
std::string base64_encode(std::string_view bytes);
// Standard base64 with padding; none when the text is not valid base64.
std::optional<std::string> base64_decode(std::string_view text);
// URL-safe base64 (RFC 4648 section 5) without padding.
std::string base64url_encode(std::string_view bytes);
// Lower-case hexadecimal.
std::string hex_encode(std::string_view bytes);
// The value of one hexadecimal digit of either case; -1 for any other character.
int hex_digit_value(char c);

}  // namespace orvix_lib::util
