#pragma once

#include <string>
#include <string_view>

#include "video_engine.hpp"

namespace orvix_service {

// The picture a tier renders at one aspect ratio.
struct VideoFormat {
    int width;
    int height;
    int fps;
};

VideoFormat video_format(Tier tier, AspectRatio aspect_ratio);

// How hard libx264 works for a tier: its preset and constant rate factor.
struct EncoderEffort {
    std::string_view preset;
    int crf;
};

EncoderEffort encoder_effort(Tier tier);

// The camera moves a prompt can name; any other text gets a gentle drift.
enum class CameraMove { dolly_forward, zoom_out, pan_left_to_right, crane_up, tilt_down, rack_focus, gentle_drift };

// The move that a prompt's words name, case-insensitively ("push in", "zoom out", "pan", "crane",
// "tilt", "rack focus", ...).
CameraMove camera_move_for(std::string_view prompt);

// The -filter_complex text that turns input 0 (the first frame) and input 1 (the last frame), two
// still pictures of any size, into `frame_count` frames labelled [v]: each picture covers the
// output and is centre-cropped, the camera moves, and the two blend into each other. Frame 0
// shows the first picture and the last frame the last picture, both framed as they are.
std::string transition_graph(const VideoFormat& format, int frame_count, CameraMove move);

}  // namespace orvix_service
