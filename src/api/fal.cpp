/*
 * Submits video upscales to the fal queue and polls them. A submit turns the upscaler id into a
 * model path, posts the job and sorts the reply into a finished video or a queued job. A poll
 * reads the status address first and goes on to the response address only once the job is
 * complete. Nothing is kept between calls, so the key and both addresses come in with each poll
 * request. Text from outside is scrubbed of the key before it enters an error.
 */
#include "api/fal.hpp"

#include <algorithm>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api/reply.hpp"
#include "net/reason_phrase.hpp"
#include "util/redact.hpp"
#include "util/upper_case.hpp"

namespace orvix_lib::api::fal {

namespace {

using nlohmann::json;

// Pairs the id that callers use with the path that is appended to the queue's base address.
struct Upscaler {
    std::string_view id;
    std::string_view model_path;
};
// An id listed here is also what makes poll_status route a poll to fal, so a new upscaler needs
// its row here for both submitting and polling.
constexpr Upscaler kUpscalers[] = {
    {"topaz", "fal-ai/topaz/video"},
    {"crystal", "fal-ai/creative-upscaler/video"},
    {"bytedance", "fal-ai/bytedance-video-upscaler"},
    {"realesrgan", "fal-ai/realesrgan/video"},
};

// A peer may echo the key it was sent; it never reaches a message.
std::string scrub(std::string text, std::string_view key) { return util::redact(std::move(text), {key}); }

// Accepts both shapes of reply, a top-level "url" or one nested under "video"; the top-level one
// wins when both are present.
std::optional<std::string> video_url(const json& reply) {
    if (auto url = reply::string_at(reply, {"url"})) return url;
    return reply::string_at(reply, {"video", "url"});
}

// Serves both requests of poll_fal. The caller passes the two opening phrases, so that a message
// tells which request went wrong and whether it was the sending or the reading.
Result<json> get_json(const net::Client& client, const std::string& url, std::string_view key,
                      std::string_view send_failed, std::string_view parse_failed) {
    const auto response = client.send({.method = "GET", .url = url, .headers = fal_headers(key), .body = std::nullopt});
    // A body cut off mid-read is a reply that cannot be read as JSON, not a request that failed.
    if (!response && response.error().stage == net::Error::Stage::body) {
        return fail(fmt::format("{}: {}", parse_failed, scrub(response.error().message, key)));
    }
    if (!response) return fail(fmt::format("{}: {}", send_failed, scrub(response.error().message, key)));
    auto parsed = reply::parse(response->body);
    if (!parsed) return fail(fmt::format("{}: {}", parse_failed, scrub(parsed.error(), key)));
    return parsed;
}

}  // namespace

std::vector<net::Header> fal_headers(std::string_view key) {
    return {{"Authorization", fmt::format("Key {}", key)}, {"Content-Type", "application/json"}};
}

Result<std::string> upscaler_model_id(std::string_view upscaler) {
    // The search gives a pointer into the array, and its end means that the id is unknown.
    const auto* found = std::ranges::find(kUpscalers, upscaler, &Upscaler::id);
    if (found == std::end(kUpscalers)) return fail(fmt::format("Unknown upscaler: {}", upscaler));
    return std::string(found->model_path);
}

Result<SubmitResponse> parse_fal_submit_response(const json& reply, std::string_view provider) {
    // A request_id of any value, null included, means a job rather than a finished video.
    const bool has_job = reply::find(reply, {"request_id"}) != nullptr;
    if (!has_job) {
        // A url counts as the finished video only when there is no job id, because a queued job's
        // reply may carry addresses too.
        if (auto url = video_url(reply)) return DirectResult{std::move(*url), std::string(provider)};
    }
    if (auto id = reply::string_at(reply, {"request_id"})) {
        // Only the id is required; a missing status or response address becomes an empty string
        // and does not fail the submit.
        return QueueResponse{std::move(*id), reply::string_at(reply, {"status_url"}).value_or(""),
                             reply::string_at(reply, {"response_url"}).value_or(""), std::string(provider)};
    }
    return fail(fmt::format("Unexpected fal.ai response: {}", reply::compact(reply)));
}

Result<SubmitResponse> submit_upscale(const net::Client& client, std::string_view queue_base,
                                      const UpscaleRequest& request) {
    // An unknown upscaler ends here, before a request is sent.
    const auto model = upscaler_model_id(request.upscaler);
    if (!model) return fail(model.error());
    const json body = {{"target_resolution", request.target}, {"video_url", request.video_url}};
    const auto response = client.send({.method = "POST",
                                       .url = fmt::format("{}/{}", queue_base, *model),
                                       .headers = fal_headers(request.api_key),
                                       .body = reply::compact(body)});
    // Applied to each piece of peer or transport text below. It borrows the request, so it must
    // not outlive this call.
    const auto outside = [&](std::string text) { return scrub(std::move(text), request.api_key); };
    if (!response && response.error().stage == net::Error::Stage::body) {
        return fail(fmt::format("Failed to parse upscale response: {}", outside(response.error().message)));
    }
    if (!response) return fail(fmt::format("Upscale submit failed: {}", outside(response.error().message)));

    const auto parsed = reply::parse(response->body);
    // Parsing comes before the status check so that an error can quote the reply. The effect is
    // that a 502 with an HTML body is reported as a parse failure, not as "Upscale failed".
    if (!parsed) return fail(fmt::format("Failed to parse upscale response: {}", outside(parsed.error())));
    if (!reply::is_success(response->status)) {
        return fail(fmt::format("Upscale failed ({}): {}", net::status_text(response->status),
                                outside(reply::compact(*parsed))));
    }
    auto answer = parse_fal_submit_response(*parsed, request.upscaler);
    // The parser's error quotes the whole reply and the parser does not know the key, so the
    // scrubbing has to happen here.
    if (!answer) return fail(outside(answer.error()));
    return answer;
}

Result<PollResponse> poll_fal(const net::Client& client, const PollRequest& request) {
    const auto status_reply =
        get_json(client, request.status_url, request.api_key, "Poll failed", "Failed to parse poll response");
    if (!status_reply) return fail(status_reply.error());
    // Upper case lets the comparisons below match whatever case the peer uses. A reply without a
    // status becomes "UNKNOWN" and leaves through the last return.
    const std::string status = util::upper_case(reply::string_at(*status_reply, {"status"}).value_or("UNKNOWN"));

    if (status == "FAILED") {
        const std::string error = reply::string_at(*status_reply, {"error"}).value_or("Unknown error");
        // A failed job is still a successful poll: the failure travels inside PollResponse, while
        // an error Result means that the poll itself did not work.
        return PollResponse{"FAILED", std::nullopt, scrub(error, request.api_key)};
    }
    if (status == "COMPLETED") {
        const auto result =
            get_json(client, request.response_url, request.api_key, "Result fetch failed", "Failed to parse result");
        if (!result) return fail(result.error());
        return PollResponse{"COMPLETED", video_url(*result).value_or(""), std::nullopt};
    }
    // Other states, such as IN_QUEUE or IN_PROGRESS, are passed on by name with neither url nor
    // error.
    return PollResponse{status, std::nullopt, std::nullopt};
}

}  // namespace orvix_lib::api::fal
