/*
 * Hands each call to the provider client that serves it, adding the shared HTTP client and, where
 * needed, the base address from the settings. Generation goes to Kling and upscaling to fal, while
 * a poll is routed by the provider name in its request.
 */
#include "api/direct.hpp"

#include <fmt/core.h>

#include "api/fal.hpp"
#include "api/kling.hpp"

namespace orvix_lib::api {

Result<api::SubmitResponse> submit_generation(const AppState& state, const Settings& settings,
                                              const api::GenerationRequest& request, const std::string& api_key) {
    return api::kling::submit_kling_generation(state.client, settings.kling_api_base, request, api_key);
}

Result<api::SubmitResponse> submit_upscale(const AppState& state, const Settings& settings,
                                           const api::UpscaleRequest& request) {
    return api::fal::submit_upscale(state.client, settings.fal_queue_base, request);
}

Result<api::PollResponse> poll_status(const AppState& state, const Settings& settings,
                                      const api::PollRequest& request) {
    if (request.provider == "kling" || request.provider == "kling-o3") {
        return api::kling::poll_kling(state.client, settings.kling_api_base, request.response_url, request.api_key);
    }
    // The lookup serves only as a test that the name is a known upscaler; the model path is
    // dropped, since poll_fal works from the request's own addresses.
    if (api::fal::upscaler_model_id(request.provider)) return api::fal::poll_fal(state.client, request);
    return fail(fmt::format("Unknown provider: {}", request.provider));
}

}  // namespace orvix_lib::api
