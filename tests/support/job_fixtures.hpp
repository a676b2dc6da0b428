#pragma once

// Helpers shared by the tests of the service's generation and upscale jobs: frames made with
// ffmpeg, uploads, polling to the end of a job, and pixel comparisons of rendered videos.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "settings.hpp"
#include "support/media_fixtures.hpp"
#include "support/service_process.hpp"
#include "util/encoding.hpp"

namespace orvix_test {

inline orvix_lib::Settings pointed_at(const ServiceProcess& service) {
    orvix_lib::Settings s = orvix_lib::Settings::builtin();
    if (!s.set("SERVICE_BASE_URL", service.url())) throw std::runtime_error("SERVICE_BASE_URL refused");
    return s;
}

// A 320x180 PNG still of one of ffmpeg's generated sources ("testsrc", "smptebars", ...).
inline void make_frame(const std::filesystem::path& path, const std::string& source) {
    run_ok("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", source + "=size=320x180", "-frames:v", "1", "-y",
                      path.string()});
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

// Every frame of a picture or video, scaled to 64x36 gray bytes, one string per frame.
inline std::vector<std::string> gray_frames(const std::filesystem::path& media) {
    constexpr size_t frame_bytes = 64 * 36;
    const std::string raw = run_ok("ffmpeg", {"-v", "error", "-i", media.string(), "-vf", "scale=64:36,format=gray",
                                              "-f", "rawvideo", "-"});
    std::vector<std::string> frames;
    for (size_t at = 0; at + frame_bytes <= raw.size(); at += frame_bytes) frames.push_back(raw.substr(at, frame_bytes));
    return frames;
}

// Mean absolute difference of two gray pictures of the same size, 0 to 255.
inline double mean_difference(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) - static_cast<unsigned char>(b[i]));
    return sum / static_cast<double>(a.size());
}

struct VideoFacts {
    int width = 0;
    int height = 0;
    double fps = 0;
    int frames = 0;
    double duration = 0;  // the container's
};

inline VideoFacts probe_video(const std::filesystem::path& video) {
    const auto text = run_ok("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                         "stream=width,height,avg_frame_rate,nb_read_frames:format=duration", "-of",
                                         "json", video.string()});
    const auto info = nlohmann::json::parse(text);
    const auto& stream = info.at("streams").at(0);
    const std::string rate = stream.at("avg_frame_rate");
    const auto slash = rate.find('/');
    VideoFacts facts;
    facts.width = stream.at("width");
    facts.height = stream.at("height");
    facts.fps = std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
    facts.frames = std::stoi(stream.at("nb_read_frames").get<std::string>());
    facts.duration = std::stod(info.at("format").at("duration").get<std::string>());
    return facts;
}

}  // namespace orvix_test
