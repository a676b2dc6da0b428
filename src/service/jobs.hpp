/*
 * Offers the service's job requests to the rest of the program, one function per request, each
 * taking the state, the settings and the caller's token anew. The frame upload answers a string;
 * the others answer the JSON reply for the caller to interpret. Errors come back in the Result.
 */
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "api/records.hpp"
#include "app_state.hpp"
#include "result.hpp"
#include "settings/settings.hpp"

namespace orvix_lib::service {

// Answers the stored frame's URL.
Result<std::string> server_upload_frame(const AppState& state, const Settings& settings,
                                        const std::string& auth_token, const std::string& frame_base64);
Result<nlohmann::json> server_generate(const AppState& state, const Settings& settings, const std::string& auth_token,
                                       const api::GenerationRequest& request);
// A failed job can still arrive as a value, so callers check the reply's "status" and "error" as
// well as the Result.
Result<nlohmann::json> server_poll(const AppState& state, const Settings& settings, const std::string& auth_token,
                                   const std::string& generation_id);
Result<nlohmann::json> server_submit_upscale(const AppState& state, const Settings& settings,
                                             const std::string& auth_token, const std::string& video_url,
                                             const std::string& upscaler, const std::string& target);
// Both URLs are plain strings, so swapping them compiles; the status URL comes first.
Result<nlohmann::json> server_poll_upscale(const AppState& state, const Settings& settings,
                                           const std::string& auth_token, const std::string& status_url,
                                           const std::string& response_url);

}  // namespace orvix_lib::service

// The rest of the program calls these by their names in orvix_lib.
namespace orvix_lib {
using service::server_upload_frame;
using service::server_generate;
using service::server_poll;
using service::server_submit_upscale;
using service::server_poll_upscale;
}  // namespace orvix_lib
