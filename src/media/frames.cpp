#include "media/frames.hpp"

#include "util/json_text.hpp"

namespace orvix_lib {

std::string to_json_text(const FrameResult& frames) {
    return "{\"first_frame_path\":" + util::json_quote(frames.first_frame_path) +
           ",\"last_frame_path\":" + util::json_quote(frames.last_frame_path) +
           ",\"first_frame_base64\":" + util::json_quote(frames.first_frame_base64) +
           ",\"last_frame_base64\":" + util::json_quote(frames.last_frame_base64) + "}";
}

Result<FrameResult> extract_frames(const Settings&, const std::string&, const std::string&, const std::string&) {
    return fail("extract_frames is not available in this build yet");
}

}  // namespace orvix_lib
