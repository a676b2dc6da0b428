#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "linux/render_process.hpp"
#include "video_engine.hpp"

namespace orvix_service {

// The local engine: renders and upscales with the ffmpeg program (libx264, MP4).
class FfmpegEngine : public VideoEngine {
public:
    // `ffmpeg` is a path, or a program name looked up on PATH.
    explicit FfmpegEngine(std::filesystem::path ffmpeg);

    Result<void> render_transition(const TransitionJob& job, const std::filesystem::path& output) override;
    Result<void> upscale(const UpscaleJob& job, const std::filesystem::path& output) override;
    // Kills the ffmpeg processes of the renders in flight.
    void abandon() override;

private:
    std::filesystem::path ffmpeg_;
    RenderProcesses processes_;
};

std::unique_ptr<VideoEngine> make_ffmpeg_engine(std::filesystem::path ffmpeg = "ffmpeg");

}  // namespace orvix_service
