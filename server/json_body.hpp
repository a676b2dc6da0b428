#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "failure.hpp"

namespace orvix_service {

// How deep a request body's arrays and objects may nest: far more than any of this service's
// bodies, which are flat objects, and what the application's own reader takes.
inline constexpr int max_json_depth = 128;

// A request body that must be one JSON object; 400 with the reader's reason otherwise, when it
// holds a NUL byte, or when it nests deeper than max_json_depth (found before it is read: a body of
// nested brackets takes many times its size to read).
Outcome<nlohmann::json> parse_object(std::string_view body);

// A required string member; 400 naming the member when it is missing or of another type.
Outcome<std::string> string_member(const nlohmann::json& object, const char* key);

// An optional string member: absent or null is none; another type is refused.
Outcome<std::optional<std::string>> optional_string_member(const nlohmann::json& object, const char* key);

}  // namespace orvix_service
