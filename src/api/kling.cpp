/*
 * Submits image-to-video jobs to Kling and polls them. Both calls split the
 * "access_key:secret_key" text, sign a short-lived JWT with it, send one request and judge the
 * reply by the result code in its JSON body; a submit also requires a success HTTP status. A
 * submit yields a task address and a poll maps the reply to the common status names. The token
 * exists only within a call, and error text from outside passes through scrub, which needs the
 * token and so can be set up only after signing.
 */
#include "api/kling.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api/reply.hpp"
#include "net/reason_phrase.hpp"
#include "util/digest.hpp"
#include "util/encoding.hpp"
#include "util/redact.hpp"
#include "util/upper_case.hpp"

namespace orvix_lib::api::kling {

namespace {

using nlohmann::json;

// Submits post to this path, and a task's own address is this path followed by "/" and its id.
constexpr std::string_view kTaskPath = "/v1/videos/image2video";
// The algorithm named here must agree with the hmac_sha256 call in sign_jwt, or the signature will
// not verify.
constexpr std::string_view kTokenHeader = R"({"alg":"HS256","typ":"JWT"})";
constexpr std::int64_t kLifetimeSeconds = 1800;
constexpr std::int64_t kLeewaySeconds = 5;

// Maps the id that callers use to the name that Kling expects in "model_name". The id also travels
// back as the provider of the queued job, and poll_status matches on it.
struct Model {
    std::string_view id;
    std::string_view model_name;
};
constexpr Model kModels[] = {{"kling", "kling-v1-6"}, {"kling-o3", "kling-v2-1"}};

// Both members are views into the caller's credentials text, which must stay alive while they are
// in use.
struct Credentials {
    std::string_view access_key;
    std::string_view secret_key;
};

// The secret key is everything after the first ":", so secrets that hold ":" themselves survive.
Result<Credentials> split_credentials(std::string_view text) {
    const auto colon = text.find(':');
    // Both halves must be non-empty: ":s", "a:" and "a" are refused, while "a:b:c" gives access
    // key "a" and secret key "b:c".
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
        return fail("Kling credentials must be supplied as \"access_key:secret_key\"");
    }
    return Credentials{text.substr(0, colon), text.substr(colon + 1)};
}

// What this call could leak if a peer or a library echoed it: the credentials and the token.
std::string scrub(std::string text, std::string_view credentials, const Credentials& parts, std::string_view token) {
    return util::redact(std::move(text), {credentials, token, parts.secret_key, parts.access_key});
}

// Kling's result code; anything but a signed 64-bit integer reads as 0 (success).
std::int64_t result_code(const json& reply) {
    const json* code = reply::find(reply, {"code"});
    if (code == nullptr) return 0;
    // In this JSON library is_number_integer is also true for unsigned values, hence the second
    // test. The parser stores non-negative integers as unsigned, so a parsed -1 is read here and a
    // parsed 1200 in the next branch.
    if (code->is_number_integer() && !code->is_number_unsigned()) return code->get<std::int64_t>();
    if (code->is_number_unsigned()) {
        const auto value = code->get<std::uint64_t>();
        // The range check comes before the cast, so a value such as 9223372036854775808 cannot
        // turn into a negative code.
        return value <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(value) : 0;
    }
    return 0;
}

std::string error_message(const json& reply) {
    return reply::string_at(reply, {"message"}).value_or("Unknown Kling error");
}

json submit_body(const GenerationRequest& request, std::string_view model_name) {
    json body = json::object();
    body["aspect_ratio"] = request.aspect_ratio;
    if (request.cfg_scale) body["cfg_scale"] = *request.cfg_scale;
    body["duration"] = request.duration;
    // Despite the field names these hold addresses of uploaded frames: submit_kling_generation
    // refuses data URIs before it builds the body.
    body["image"] = request.first_frame_base64;
    body["image_tail"] = request.last_frame_base64;
    body["mode"] = "pro";
    body["model_name"] = model_name;
    if (request.negative_prompt) body["negative_prompt"] = *request.negative_prompt;
    if (!request.prompt.empty()) body["prompt"] = request.prompt;
    return body;
}

PollResponse map_poll_reply(const json& reply) {
    // The result code outranks the task data: with a non-zero code the reply is a failure even if
    // it also holds a task status.
    if (result_code(reply) != 0) return {"FAILED", std::nullopt, error_message(reply)};
    const auto status = reply::string_at(reply, {"data", "task_status"});
    // A zero or absent code without a task status tells nothing about the job, so it is neither a
    // success nor a failure.
    if (!status) return {"UNKNOWN", std::nullopt, std::nullopt};
    if (*status == "failed") {
        return {"FAILED", std::nullopt,
                reply::string_at(reply, {"data", "task_status_msg"}).value_or("Generation failed")};
    }
    if (*status == "succeed") {
        std::string url;
        // Only the first video is used. The checks for an array and for emptiness must come before
        // front(), which is undefined on an empty array.
        if (const json* videos = reply::find(reply, {"data", "task_result", "videos"});
            videos != nullptr && videos->is_array() && !videos->empty()) {
            url = reply::string_at(videos->front(), {"url"}).value_or("");
        }
        return {"COMPLETED", std::move(url), std::nullopt};
    }
    // States that are still under way keep their name in upper case, so "processing" becomes
    // "PROCESSING", in line with the names that poll_fal gives.
    return {util::upper_case(*status), std::nullopt, std::nullopt};
}

}  // namespace

Result<std::string> sign_jwt(std::string_view access_key, std::string_view secret_key, const Clock& clock) {
    const auto since_epoch = clock().time_since_epoch();
    // Tested before the cast to seconds, which rounds towards zero: half a second before the epoch
    // would otherwise pass as 0.
    if (since_epoch < std::chrono::system_clock::duration::zero()) {
        return fail("Clock error: the system clock reads a time before the Unix epoch");
    }
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();

    // Members in this order: exp, iss, nbf (the JSON value keeps keys sorted).
    json claims = json::object();
    // With a clock at 10000 the token expires at 11800 and is valid from 9995. Starting a little
    // in the past lets a peer whose clock runs up to five seconds behind accept it at once.
    claims["exp"] = now + kLifetimeSeconds;
    claims["iss"] = std::string(access_key);
    claims["nbf"] = now - kLeewaySeconds;

    // The signature covers exactly these characters, so the same string is signed and sent;
    // serializing the claims a second time could break the match if the output differed.
    const std::string signing_input =
        util::base64url_encode(kTokenHeader) + "." + util::base64url_encode(reply::compact(claims));
    return signing_input + "." + util::base64url_encode(util::hmac_sha256(secret_key, signing_input));
}

Result<SubmitResponse> submit_kling_generation(const net::Client& client, std::string_view api_base,
                                               const GenerationRequest& request, std::string_view credentials) {
    const auto* model = std::ranges::find(kModels, request.model, &Model::id);
    // The model, the credentials and the frames are checked before signing, so bad input costs no
    // request.
    if (model == std::end(kModels)) return fail(fmt::format("Unknown model: {}", request.model));
    const auto keys = split_credentials(credentials);
    if (!keys) return fail(keys.error());
    if (request.first_frame_base64.starts_with("data:") || request.last_frame_base64.starts_with("data:")) {
        return fail("Dev-mode Kling requires pre-uploaded frame URLs; data URIs not supported");
    }
    const json body = submit_body(request, model->model_name);
    const auto token = sign_jwt(keys->access_key, keys->secret_key);
    if (!token) return fail(token.error());
    // Holds references to the locals and arguments of this call, so it must not be kept beyond it.
    const auto outside = [&](std::string text) { return scrub(std::move(text), credentials, *keys, *token); };

    net::Request post{.method = "POST",
                      .url = fmt::format("{}{}", api_base, kTaskPath),
                      .headers = {{"Authorization", "Bearer " + *token}, {"Content-Type", "application/json"}},
                      .body = reply::compact(body)};
    const auto response = client.send(post);
    // A body cut off mid-read is a reply that cannot be read as JSON, not a request that failed.
    if (!response && response.error().stage == net::Error::Stage::body) {
        return fail(fmt::format("Failed to parse Kling response: {}", outside(response.error().message)));
    }
    if (!response) return fail(fmt::format("Kling submit failed: {}", outside(response.error().message)));

    const auto parsed = reply::parse(response->body);
    if (!parsed) return fail(fmt::format("Failed to parse Kling response: {}", outside(parsed.error())));
    // Either sign is enough to fail: a code of 1200 under HTTP 200, or an HTTP 500 whose body has
    // no code and so reads as 0.
    if (result_code(*parsed) != 0 || !reply::is_success(response->status)) {
        return fail(fmt::format("Kling API error ({}): {}", net::status_text(response->status),
                                outside(error_message(*parsed))));
    }
    const auto task_id = reply::string_at(*parsed, {"data", "task_id"});
    // A success reply without a task id leaves nothing to poll, so it is an error that quotes the
    // scrubbed reply.
    if (!task_id) {
        return fail(fmt::format("Kling response missing task_id: {}", outside(reply::compact(*parsed))));
    }
    const std::string address = fmt::format("{}{}/{}", api_base, kTaskPath, *task_id);
    // Status and result come from the same address at Kling, so it fills both fields; poll_status
    // passes the response one to poll_kling.
    return QueueResponse{*task_id, address, address, request.model};
}

Result<PollResponse> poll_kling(const net::Client& client, std::string_view api_base, std::string_view task,
                                std::string_view credentials) {
    const auto keys = split_credentials(credentials);
    if (!keys) return fail(keys.error());
    // Each poll signs a new token, so a job may run longer than the 1800 seconds that one token
    // lasts.
    const auto token = sign_jwt(keys->access_key, keys->secret_key);
    if (!token) return fail(token.error());
    const auto outside = [&](std::string text) { return scrub(std::move(text), credentials, *keys, *token); };

    const std::string address =
        task.starts_with("http") ? std::string(task) : fmt::format("{}{}/{}", api_base, kTaskPath, task);
    const auto response = client.send(
        {.method = "GET", .url = address, .headers = {{"Authorization", "Bearer " + *token}}, .body = std::nullopt});
    if (!response && response.error().stage == net::Error::Stage::body) {
        return fail(fmt::format("Failed to parse Kling poll response: {}", outside(response.error().message)));
    }
    if (!response) return fail(fmt::format("Kling poll failed: {}", outside(response.error().message)));

    // Any JSON reply is mapped, whatever its status: Kling reports failures in the body.
    const auto parsed = reply::parse(response->body);
    if (!parsed) return fail(fmt::format("Failed to parse Kling poll response: {}", outside(parsed.error())));
    PollResponse mapped = map_poll_reply(*parsed);
    // The message may be the peer's own words, so it is scrubbed here; map_poll_reply has neither
    // the keys nor the token to do it.
    if (mapped.error) mapped.error = outside(std::move(*mapped.error));
    return mapped;
}

}  // namespace orvix_lib::api::kling
