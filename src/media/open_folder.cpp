#include "media/open_folder.hpp"

#include <fmt/core.h>

#include "util/process.hpp"

namespace orvix_lib {

Result<void> open_folder(const std::string& path) {
    // xdg-open hands the path to the desktop's file manager (or a file's default application).
    auto started = util::start_detached("xdg-open", {util::path_argument(path)});
    if (!started) return fail(fmt::format("Failed to open folder: {}", started.error()));
    return {};
}

}  // namespace orvix_lib
