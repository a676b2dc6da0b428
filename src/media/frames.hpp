#pragma once

#include <string>

#include "result.hpp"
#include "settings/settings.hpp"

namespace orvix_lib::media {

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

// Where a run's frames go. `as_given`: the folder as named, created when missing; frames of an
// earlier run in it are replaced. `fresh`: a folder that only this run writes to, created for it:
// the name itself when it is free, else the first free of "{name}-2", "{name}-3", ...
enum class OutputFolder { as_given, fresh };

// Writes clip A's last frame and clip B's first into the output folder (still images are copied as
// they are) and answers their paths and data URIs; the paths name the folder actually used.
Result<FrameResult> extract_frames(const Settings& settings, const std::string& clip_a, const std::string& clip_b,
                                   const std::string& output_dir, OutputFolder folder = OutputFolder::as_given);

// Whether the path names a still image by its extension (jpg, jpeg, png, webp, bmp, tif, tiff in
// any letter case).
bool is_image(const std::string& path);

// Writes the video's frame 0.05 s before its end (its duration measured with ffprobe) as an image.
// When that seek finds no picture (sound that outlasts the video, fewer than 20 frames a second),
// the last picture of the video stream itself is written instead.
Result<void> extract_last_frame(const std::string& input, const std::string& output,
                                const Settings& settings = Settings::builtin());

// Writes the video's first frame as an image.
Result<void> extract_first_frame(const std::string& input, const std::string& output,
                                 const Settings& settings = Settings::builtin());

// "data:{mime};base64,{content}" of a file, the MIME type taken from its extension.
Result<std::string> file_to_base64_uri(const std::string& path);

}  // namespace orvix_lib::media

// The rest of the program calls these by their names in orvix_lib.
namespace orvix_lib {
using media::FrameResult;
using media::is_image;
using media::extract_last_frame;
using media::extract_first_frame;
using media::file_to_base64_uri;
}  // namespace orvix_lib
