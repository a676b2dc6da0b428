#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "failure.hpp"

namespace orvix_service {

// A request body that must be one JSON object; 400 with the reader's reason otherwise.
Outcome<nlohmann::json> parse_object(std::string_view body);

// A required string member; 400 naming the member when it is missing or of another type.
Outcome<std::string> string_member(const nlohmann::json& object, const char* key);

// An optional string member: absent or null is none; another type is refused.
Outcome<std::optional<std::string>> optional_string_member(const nlohmann::json& object, const char* key);

}  // namespace orvix_service
