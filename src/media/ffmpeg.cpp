#include "media/ffmpeg.hpp"

namespace orvix_lib {

Result<std::string> check_ffmpeg_status(const Settings&) { return "missing"; }

Result<std::string> install_ffmpeg(const AppState&, const Settings&) {
    return fail("install_ffmpeg is not available in this build yet");
}

}  // namespace orvix_lib
