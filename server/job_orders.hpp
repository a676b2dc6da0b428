#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "failure.hpp"
#include "file_store.hpp"
#include "video_engine.hpp"

namespace orvix_service {

// A checked /generate body. The frames are files of this service, named relative to the files
// folder ("frames/<name>").
struct GenerationOrder {
    std::string model;
    Tier tier = Tier::balanced;
    std::string duration;  // "5" or "10", as clients send it
    std::string aspect_ratio;
    AspectRatio ratio = AspectRatio::landscape_16_9;
    std::string prompt;
    std::optional<std::string> negative_prompt;
    std::optional<double> cfg_scale;
    std::string first_frame;
    std::string last_frame;
};

// A checked /upscale body; the video is named relative to the files folder ("videos/<name>").
struct UpscaleOrder {
    std::string video;
    std::string upscaler;
    std::string target;
};

// Credits that a job costs.
std::int64_t generation_cost(const GenerationOrder& order);
inline constexpr std::int64_t upscale_cost = 1;

// Where rendered videos and upscales are kept inside the files folder.
inline constexpr std::string_view videos_folder = "videos";

// Reads a request body; 400 names the member at fault. A frame URL must be one that /upload-frame
// handed out (`public_url` + "/files/frames/<name>") of a frame that is still stored (404 when it
// is not): the service never fetches an address that a client names.
Outcome<GenerationOrder> read_generation_order(const nlohmann::json& body, std::string_view public_url,
                                               const FileStore& files);
// The video URL must name a video of this service (`public_url` + "/files/videos/<name>"); whose
// it is and whether it is finished is the job book's to check.
Outcome<UpscaleOrder> read_upscale_order(const nlohmann::json& body, std::string_view public_url);

// The orders as the job book keeps them (JSON text), and back.
std::string parameters_text(const GenerationOrder& order);
std::string parameters_text(const UpscaleOrder& order);
Result<GenerationOrder> stored_generation_order(std::string_view text);
Result<UpscaleOrder> stored_upscale_order(std::string_view text);

// The engine's view of an order, with the files folder's paths filled in.
TransitionJob transition_job(const GenerationOrder& order, const std::filesystem::path& files_root);
UpscaleJob upscale_job(const UpscaleOrder& order, const std::filesystem::path& files_root);

}  // namespace orvix_service
