/*
 * Declares the credit balance query and the checkout request; both take an auth token and answer
 * the service's JSON reply or one readable failure message.
 */
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "app_state.hpp"
#include "result.hpp"
#include "settings/settings.hpp"

namespace orvix_lib::service {

Result<nlohmann::json> server_get_credits(const AppState& state, const Settings& settings,
                                          const std::string& auth_token);
Result<nlohmann::json> server_create_checkout(const AppState& state, const Settings& settings,
                                              const std::string& auth_token, const std::string& pack);

}  // namespace orvix_lib::service
