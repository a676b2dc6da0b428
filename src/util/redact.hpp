#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orvix_lib::util {

// Shorter secrets are left in place: they are no secret worth hiding, and marking every "a" in a
// message would destroy it.
inline constexpr std::size_t kShortestSecret = 8;

// Replaces each whole occurrence of a secret of at least kShortestSecret characters with
// "[redacted]", in one pass over the text; the rest is kept as it stands. For text that came from
// outside (a peer's reply, a library's error) before it goes into a message: a peer may echo what
// it was sent, and no message may carry a key or token.
std::string redact(std::string text, std::initializer_list<std::string_view> secrets);

}  // namespace orvix_lib::util
