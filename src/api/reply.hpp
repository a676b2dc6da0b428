#pragma once

#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

// Reading the JSON replies of the direct providers.
namespace orvix_lib::api::reply {

// The whole reply body as JSON, nested no deeper than a reply may be (util::kMaxJsonDepth), or the
// decoding error's text.
Result<nlohmann::json> parse(std::string_view body);

// Compact JSON text, as a reply is quoted in error messages.
std::string compact(const nlohmann::json& value);

// The member at a path of keys (data.task_id is {"data", "task_id"}); none when a member is
// missing or a step on the way is not an object.
const nlohmann::json* find(const nlohmann::json& value, std::initializer_list<std::string_view> path);

// The text at a path when it is a JSON string.
std::optional<std::string> string_at(const nlohmann::json& value, std::initializer_list<std::string_view> path);

bool is_success(int status);

}  // namespace orvix_lib::api::reply
