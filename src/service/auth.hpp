#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "app_state.hpp"
#include "result.hpp"
#include "settings.hpp"

namespace orvix_lib {

Result<nlohmann::json> server_login(const AppState& state, const Settings& settings, const std::string& email);
Result<nlohmann::json> server_verify(const AppState& state, const Settings& settings, const std::string& token);
Result<nlohmann::json> server_get_me(const AppState& state, const Settings& settings, const std::string& auth_token);

}  // namespace orvix_lib
