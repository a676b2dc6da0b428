/*
 * Sends the frame upload, generation and upscale requests as JSON POSTs and hands back what the
 * service answers. Each function pairs a fixed endpoint description with a body built from its
 * arguments and leaves the exchange to service::call, so nothing is kept here between calls. The
 * submitting requests ask for Rule::success_status, the polls for Rule::none. Only the frame
 * upload looks into the reply, for its url; the others pass the result on unchanged.
 */
#include "service/jobs.hpp"

#include <nlohmann/json.hpp>

#include "service/call.hpp"

namespace orvix_lib::service {

using nlohmann::json;
using service::Reader;
using service::Rule;

namespace {

// Presence decides, not the value: a held 0 goes out as 0, and only an empty optional becomes
// null. Both branches are spelled as json because the conditional operator needs one common type.
json optional_member(const auto& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

Result<std::string> server_upload_frame(const AppState& state, const Settings& settings,
                                        const std::string& auth_token, const std::string& frame_base64) {
    // Alone among these endpoints it uses Reader::json and gives its own text for a reply that
    // cannot be parsed; the Reader::worker ones leave that slot empty.
    static constexpr service::Endpoint kUpload{"POST",
                                               "/upload-frame",
                                               Reader::json,
                                               Rule::success_status,
                                               "Frame upload request failed: {}",
                                               "Failed to parse upload response: {}",
                                               "Frame upload failed"};
    // The double braces matter: the inner pair is a key and its value, so the body is an object
    // with one member and not an array.
    const json body = {{"frame_base64", frame_base64}};
    auto reply = service::call(state, settings, kUpload, auth_token, &body);
    if (!reply) return fail(std::move(reply.error()));
    if (reply->is_object()) {
        const auto url = reply->find("url");
        // The type test must come before get, which throws on anything but a string. A reply of
        // {"url": null}, {} or [] falls through to the failure below, while {"url": "x"} answers
        // x.
        if (url != reply->end() && url->is_string()) return url->get<std::string>();
    }
    return fail("No url in upload response");
}

Result<json> server_generate(const AppState& state, const Settings& settings, const std::string& auth_token,
                             const api::GenerationRequest& request) {
    static constexpr service::Endpoint kGenerate{"POST",     "/generate",          Reader::worker,
                                                 Rule::success_status, "Generate request failed: {}", {},
                                                 "Generation failed"};
    // The service expects all eight members; the two optional ones go as null when absent.
    const json body = {
        {"aspect_ratio", request.aspect_ratio},
        {"cfg_scale", optional_member(request.cfg_scale)},
        {"duration", request.duration},
        {"first_frame_base64", request.first_frame_base64},
        {"last_frame_base64", request.last_frame_base64},
        {"model", request.model},
        {"negative_prompt", optional_member(request.negative_prompt)},
        {"prompt", request.prompt},
    };
    return service::call(state, settings, kGenerate, auth_token, &body);
}

Result<json> server_poll(const AppState& state, const Settings& settings, const std::string& auth_token,
                         const std::string& generation_id) {
    // Every JSON reply is a poll result: the page decides from its "status" and "error".
    static constexpr service::Endpoint kPoll{"POST", "/generate/poll", Reader::worker, Rule::none,
                                             "Poll request failed: {}", {}};
    const json body = {{"generation_id", generation_id}};
    return service::call(state, settings, kPoll, auth_token, &body);
}

Result<json> server_submit_upscale(const AppState& state, const Settings& settings, const std::string& auth_token,
                                   const std::string& video_url, const std::string& upscaler,
                                   const std::string& target) {
    static constexpr service::Endpoint kUpscale{"POST",     "/upscale",           Reader::worker,
                                                Rule::success_status, "Upscale request failed: {}", {},
                                                "Upscale submission failed"};
    const json body = {{"target", target}, {"upscaler", upscaler}, {"video_url", video_url}};
    return service::call(state, settings, kUpscale, auth_token, &body);
}

Result<json> server_poll_upscale(const AppState& state, const Settings& settings, const std::string& auth_token,
                                 const std::string& status_url, const std::string& response_url) {
    static constexpr service::Endpoint kPoll{"POST", "/upscale/poll", Reader::worker, Rule::none,
                                             "Upscale poll failed: {}", {}};
    const json body = {{"response_url", response_url}, {"status_url", status_url}};
    return service::call(state, settings, kPoll, auth_token, &body);
}

}  // namespace orvix_lib::service
