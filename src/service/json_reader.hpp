#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "result.hpp"

namespace orvix_lib::service {

// Nesting depth that a reply may reach. Writing a value back out recurses once per level, so a
// reply of a few hundred thousand brackets would otherwise overflow the stack when it is answered.
inline constexpr int kMaxJsonDepth = 128;

// One JSON text, with whitespace around it and nothing else; the error is the parser's message.
Result<nlohmann::json> read_json_bounded(std::string_view text);

}  // namespace orvix_lib::service
