/*
 * Wraps three account endpoints of the web service, each a thin layer over service::call. A
 * constant Endpoint fixes the path, rule and failure texts, while the caller's argument becomes
 * either the JSON body or the bearer token. The parsed reply is handed back and nothing is kept
 * between calls.
 */
#include "service/auth.hpp"

#include <nlohmann/json.hpp>

#include "service/call.hpp"

namespace orvix_lib::service {

using service::Reader;
using service::Rule;

Result<nlohmann::json> server_login(const AppState& state, const Settings& settings, const std::string& email) {
    static constexpr service::Endpoint kLogin{"POST", "/auth/login", Reader::json, Rule::error_string,
                                              "Login request failed: {}", "Failed to parse login response: {}"};
    // One pair that starts with a string makes nlohmann build an object, {"email": "..."}, not an
    // array.
    const nlohmann::json body = {{"email", email}};
    return service::call(state, settings, kLogin, std::nullopt, &body);
}

// Here the status decides: a 401 with {"error": "expired"} fails with "expired", a 401 with {}
// fails with "Verification failed", and a 200 is returned even if it holds an "error" string.
Result<nlohmann::json> server_verify(const AppState& state, const Settings& settings, const std::string& token) {
    static constexpr service::Endpoint kVerify{"POST",
                                               "/auth/verify",
                                               Reader::json,
                                               Rule::success_status,
                                               "Verify request failed: {}",
                                               "Failed to parse verify response: {}",
                                               "Verification failed"};
    const nlohmann::json body = {{"token", token}};
    return service::call(state, settings, kVerify, std::nullopt, &body);
}

Result<nlohmann::json> server_get_me(const AppState& state, const Settings& settings,
                                     const std::string& auth_token) {
    static constexpr service::Endpoint kMe{"GET", "/auth/me", Reader::json, Rule::error_string,
                                           "Request failed: {}", "Failed to parse response: {}"};
    // An empty token still sends the Authorization header, since call tests only whether a bearer
    // was given.
    return service::call(state, settings, kMe, auth_token, nullptr);
}

}  // namespace orvix_lib::service
