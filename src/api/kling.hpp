#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "api/records.hpp"
#include "net/http_client.hpp"
#include "result.hpp"

// The direct client of the Kling video API. Credentials arrive with every call as
// "access_key:secret_key" and live only for that call.
namespace orvix_lib::api::kling {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// A fresh HS256 JSON Web Token for one request: issuer the access key, valid from five seconds
// before `clock()` until 30 minutes after it.
Result<std::string> sign_jwt(std::string_view access_key, std::string_view secret_key,
                             const Clock& clock = &std::chrono::system_clock::now);

// Starts an image-to-video task from the request's start frame to its end frame; answers the
// task as Queued, with the task's own address for polling.
Result<SubmitResponse> submit_kling_generation(const net::Client& client, std::string_view api_base,
                                               const GenerationRequest& request, std::string_view credentials);

// Reads a task's state. `task` is the task's address (text starting with "http") or its bare id.
Result<PollResponse> poll_kling(const net::Client& client, std::string_view api_base, std::string_view task,
                                std::string_view credentials);

}  // namespace orvix_lib::api::kling
