#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "result.hpp"

namespace orvix_service {

using orvix_lib::Result;

// The model tiers that clients may ask for; each sets the size, frame rate and encoder effort.
enum class Tier { fast, balanced, cinematic, cinematic_pro };

enum class AspectRatio { landscape_16_9, portrait_9_16, square_1_1 };

// One transition to render: a video of `duration_seconds` that opens on `first_frame`, closes on
// `last_frame` and moves the camera the way `prompt` asks.
struct TransitionJob {
    std::filesystem::path first_frame;
    std::filesystem::path last_frame;
    std::string prompt;
    int duration_seconds = 5;
    AspectRatio aspect_ratio = AspectRatio::landscape_16_9;
    Tier tier = Tier::balanced;
};

// One upscale: the video scaled to the target's class ("2k": 2560x1440, "4k": 3840x2160) with its
// own aspect ratio kept, by the scaling method that the upscaler id names.
struct UpscaleJob {
    std::filesystem::path video;
    std::string upscaler;  // "topaz", "crystal", "bytedance" or "realesrgan"
    std::string target;    // "2k" or "4k"
};

// What turns frames into videos. The local engine renders with ffmpeg; a remote model can take
// its place without the job queue knowing. Both calls block until the file is complete and write
// `output` whole or not at all; a failure's message is shown to the job's owner.
class VideoEngine {
public:
    virtual ~VideoEngine() = default;
    virtual Result<void> render_transition(const TransitionJob& job, const std::filesystem::path& output) = 0;
    virtual Result<void> upscale(const UpscaleJob& job, const std::filesystem::path& output) = 0;
    // Ends the renders in flight at once, for a service that is going away; their calls then fail,
    // and what they answer is not to be recorded.
    virtual void abandon() {}
};

}  // namespace orvix_service
