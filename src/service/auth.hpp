#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "app_state.hpp"
#include "result.hpp"
#include "settings/settings.hpp"

namespace orvix_lib::service {

Result<nlohmann::json> server_login(const AppState& state, const Settings& settings, const std::string& email);
Result<nlohmann::json> server_verify(const AppState& state, const Settings& settings, const std::string& token);
Result<nlohmann::json> server_get_me(const AppState& state, const Settings& settings, const std::string& auth_token);

}  // namespace orvix_lib::service

// The rest of the program calls these by their names in orvix_lib.
namespace orvix_lib {
using service::server_login;
using service::server_verify;
using service::server_get_me;
}  // namespace orvix_lib
