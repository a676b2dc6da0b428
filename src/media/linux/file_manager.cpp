#include "media/file_manager.hpp"

#include "util/process.hpp"

namespace orvix_lib::media {

Result<void> show_in_file_manager(const std::string& path) {
    // xdg-open picks the desktop's own file manager; found on PATH, which is also where tests put
    // a stand-in.
    return util::start_detached("xdg-open", {util::path_argument(path)});
}

}  // namespace orvix_lib::media
