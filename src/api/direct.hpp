#pragma once

#include <string>

#include "api/records.hpp"
#include "app_state.hpp"
#include "result.hpp"
#include "settings/settings.hpp"

namespace orvix_lib::api {

// The direct provider path: keys arrive with each call and are used for that call only.
Result<api::SubmitResponse> submit_generation(const AppState& state, const Settings& settings,
                                              const api::GenerationRequest& request, const std::string& api_key);
Result<api::SubmitResponse> submit_upscale(const AppState& state, const Settings& settings,
                                           const api::UpscaleRequest& request);
Result<api::PollResponse> poll_status(const AppState& state, const Settings& settings,
                                      const api::PollRequest& request);

}  // namespace orvix_lib::api

// The rest of the program calls these by their names in orvix_lib.
namespace orvix_lib {
using api::submit_generation;
using api::submit_upscale;
using api::poll_status;
}  // namespace orvix_lib
