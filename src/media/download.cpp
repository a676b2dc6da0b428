#include "media/download.hpp"

namespace orvix_lib {

Result<std::string> download_video(const AppState&, const std::string&, const std::string&) {
    return fail("download_video is not available in this build yet");
}

}  // namespace orvix_lib
