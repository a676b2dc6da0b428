#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "app_state.hpp"
#include "result.hpp"
#include "settings/settings.hpp"

namespace orvix_lib::service {

// How a reply's body is read: as one JSON text as it stands, or by parse_worker_response.
enum class Reader { json, worker };

// When a JSON reply is a failure: when it is an object whose "error" member is a string; when
// its status is outside 200 to 299 (then with that string, else the fallback text); or never.
enum class Rule { error_string, success_status, none };

// One endpoint of the product web service and the texts its failures are reported with.
struct Endpoint {
    std::string_view method;
    std::string_view path;
    Reader reader;
    Rule rule;
    std::string_view send_failure;   // "{}" takes the HTTP client's text
    std::string_view parse_failure;  // Reader::json only; "{}" takes the reader's text
    std::string_view fallback = {};  // Rule::success_status only
};

// Sends one request to the service and applies the endpoint's reader and rule. `bearer` goes
// unchanged into "Authorization: Bearer {}"; `body` (an object) is written as compact JSON with
// its members in key order and "Content-Type: application/json".
Result<nlohmann::json> call(const AppState& state, const Settings& settings, const Endpoint& endpoint,
                            std::optional<std::string_view> bearer, const nlohmann::json* body);

}  // namespace orvix_lib::service
