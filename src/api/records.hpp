#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>

#include "result.hpp"

namespace orvix_lib::api {

// One transition job. The record checks no value; the callers own the value sets.
struct GenerationRequest {
    std::string model;
    std::string first_frame_base64;
    std::string last_frame_base64;
    std::string prompt;
    std::string duration;
    std::string aspect_ratio;
    std::optional<std::string> negative_prompt;
    std::optional<double> cfg_scale;

    bool operator==(const GenerationRequest&) const = default;
};

struct UpscaleRequest {
    std::string video_url;
    std::string upscaler;
    std::string target;
    std::string api_key;

    bool operator==(const UpscaleRequest&) const = default;
};

struct PollRequest {
    std::string provider;
    std::string status_url;
    std::string response_url;
    std::string api_key;

    bool operator==(const PollRequest&) const = default;
};

struct DirectResult {
    std::string video_url;
    std::string provider;

    bool operator==(const DirectResult&) const = default;
};

struct QueueResponse {
    std::string request_id;
    std::string status_url;
    std::string response_url;
    std::string provider;

    bool operator==(const QueueResponse&) const = default;
};

// Written as one object tagged by the member "type": "Direct" or "Queued".
using SubmitResponse = std::variant<DirectResult, QueueResponse>;

struct PollResponse {
    std::string status;
    std::optional<std::string> video_url;
    std::optional<std::string> error;

    bool operator==(const PollResponse&) const = default;
};

// Readers take the object form (members by key) or the array form (fields in declaration order)
// and fail with the first problem they meet.
Result<GenerationRequest> read_generation_request(const nlohmann::json& value);
Result<UpscaleRequest> read_upscale_request(const nlohmann::json& value);
Result<PollRequest> read_poll_request(const nlohmann::json& value);

// Compact JSON text with the members in declaration order ("type" first for SubmitResponse);
// absent optional members of PollResponse are written as null.
std::string to_json_text(const SubmitResponse& response);
std::string to_json_text(const PollResponse& response);

}  // namespace orvix_lib::api
