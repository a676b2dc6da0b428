#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace orvix_lib::util {

// Replaces every occurrence of each non-empty secret in the text with "[redacted]". For text that
// came from outside (a peer's reply, a library's error) before it goes into a message: a peer may
// echo what it was sent, and no message may carry a key or token.
std::string redact(std::string text, std::initializer_list<std::string_view> secrets);

}  // namespace orvix_lib::util
