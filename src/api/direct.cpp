#include "api/direct.hpp"

namespace orvix_lib {

Result<api::SubmitResponse> submit_generation(const AppState&, const Settings&, const api::GenerationRequest&,
                                              const std::string&) {
    return fail("submit_generation is not available in this build yet");
}

Result<api::SubmitResponse> submit_upscale(const AppState&, const Settings&, const api::UpscaleRequest&) {
    return fail("submit_upscale is not available in this build yet");
}

Result<api::PollResponse> poll_status(const AppState&, const Settings&, const api::PollRequest&) {
    return fail("poll_status is not available in this build yet");
}

}  // namespace orvix_lib
