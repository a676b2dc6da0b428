#pragma once

// Helpers shared by the tests of the service's generation and upscale jobs: uploads, generation
// bodies and polling to the end of a job.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "settings/settings.hpp"
#include "support/service_process.hpp"
#include "util/encoding.hpp"

namespace orvix_test {

inline orvix_lib::Settings pointed_at(const ServiceProcess& service) {
    orvix_lib::Settings s = orvix_lib::Settings::builtin();
    if (!s.set("SERVICE_BASE_URL", service.url())) throw std::runtime_error("SERVICE_BASE_URL refused");
    return s;
}

inline std::string png_data_uri(std::string_view bytes) {
    return "data:image/png;base64," + orvix_lib::util::base64_encode(bytes);
}

// Uploads bytes as a PNG frame; answers the URL that the service handed out.
inline std::string upload_frame(const ServiceProcess& service, const std::string& token, std::string_view bytes) {
    auto res = post_json(service, "/upload-frame", nlohmann::json{{"frame_base64", png_data_uri(bytes)}}.dump(),
                         bearer(token));
    if (!res || res->status != 200) throw std::runtime_error("frame upload failed");
    return nlohmann::json::parse(res->body).at("url").get<std::string>();
}

inline std::int64_t service_balance(const ServiceProcess& service, const std::string& token) {
    auto res = service.client().Get("/credits", bearer(token));
    if (!res || res->status != 200) return -1;
    return nlohmann::json::parse(res->body).at("credits").get<std::int64_t>();
}

// Polls every 100 ms until the reply's status is "completed" or "failed" and answers that reply,
// or the last one after a cap that only keeps a broken service from hanging the test.
inline nlohmann::json poll_to_end(const std::function<nlohmann::json()>& poll) {
    nlohmann::json reply;
    for (int i = 0; i < 3000; ++i) {
        reply = poll();
        const std::string status = reply.value("status", "");
        if (status == "completed" || status == "failed") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return reply;
}

// Polls until the job's status is `wanted` (or it has ended); answers the last reply.
inline nlohmann::json poll_until(const std::function<nlohmann::json()>& poll, const std::string& wanted) {
    nlohmann::json reply;
    for (int i = 0; i < 3000; ++i) {
        reply = poll();
        const std::string status = reply.value("status", "");
        if (status == wanted || status == "completed" || status == "failed") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return reply;
}

// A generation body of the eight members, with the frames given.
inline nlohmann::json generation_body(const std::string& first, const std::string& last,
                                      const std::string& model = "fast", const std::string& duration = "5") {
    return {{"aspect_ratio", "16:9"}, {"cfg_scale", 0.5},   {"duration", duration}, {"first_frame_base64", first},
            {"last_frame_base64", last}, {"model", model}, {"negative_prompt", nullptr},
            {"prompt", "Slow dolly forward"}};
}

}  // namespace orvix_test
