#pragma once

#include <string>

#include "result.hpp"
#include "settings.hpp"

namespace orvix_lib {

// The two frames of a run: clip A's last frame and clip B's first, as paths and data URIs.
struct FrameResult {
    std::string first_frame_path;
    std::string last_frame_path;
    std::string first_frame_base64;
    std::string last_frame_base64;

    bool operator==(const FrameResult&) const = default;
};

// Compact JSON with the members in declaration order.
std::string to_json_text(const FrameResult& frames);

Result<FrameResult> extract_frames(const Settings& settings, const std::string& clip_a, const std::string& clip_b,
                                   const std::string& output_dir);

}  // namespace orvix_lib
