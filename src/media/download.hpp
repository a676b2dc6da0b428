#pragma once

#include <cstdint>
#include <string>

#include "app_state.hpp"
#include "result.hpp"

namespace orvix_lib::media {

// Saves the body of a GET of `url` at `output_path`, creating missing folders; answers the size as
// "{:.1} MB". A status outside 2xx is a failure, and a failed download leaves no file and no new
// folder behind: the body goes to a temporary file beside the target that replaces it only once
// complete.
Result<std::string> download_video(const AppState& state, const std::string& url, const std::string& output_path);

// A video written to a file of its own: the path written and the size text.
struct SavedVideo {
    std::string path;
    std::string size;
};

// As download_video, but never replaces a file: the video goes to `output_path` when that name is
// free, else to the first free "{stem}-2{ext}", "{stem}-3{ext}", ... (the extension is the file
// name's text from its last "."; a name without one gets the number at its end).
Result<SavedVideo> download_video_to_new_file(const AppState& state, const std::string& url,
                                              const std::string& output_path);

// Bytes in mebibytes with one decimal, an exact tie going to the even tenth: "1.5 MB".
std::string size_text(std::uint64_t bytes);

}  // namespace orvix_lib::media

// The rest of the program calls these by their names in orvix_lib.
namespace orvix_lib {
using media::download_video;
}  // namespace orvix_lib
