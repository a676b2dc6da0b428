#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.hpp"
#include "net/http_client.hpp"
#include "result.hpp"

// The direct client of the fal queue API for video upscaling. The fal key arrives with every
// call and lives only for that call.
namespace orvix_lib::api::fal {

// "Authorization: Key {key}", then "Content-Type: application/json": every fal request carries both.
std::vector<net::Header> fal_headers(std::string_view key);

// The fal model path of an upscaler id ("topaz", "crystal", "bytedance", "realesrgan").
Result<std::string> upscaler_model_id(std::string_view upscaler);

// fal's submit reply: Direct when it holds the finished video and no job id, Queued when it
// holds a job id.
Result<SubmitResponse> parse_fal_submit_response(const nlohmann::json& reply, std::string_view provider);

Result<SubmitResponse> submit_upscale(const net::Client& client, std::string_view queue_base,
                                      const UpscaleRequest& request);

// Reads the job's status and, once it is complete, fetches its result.
Result<PollResponse> poll_fal(const net::Client& client, const PollRequest& request);

}  // namespace orvix_lib::api::fal
