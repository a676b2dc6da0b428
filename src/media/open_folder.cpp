/*
 * Passes the folder to the desktop's opener; success means that the opener started, not that a
 * window appeared.
 */
#include "media/open_folder.hpp"

#include <fmt/core.h>

#include "media/desktop_opener.hpp"

namespace orvix_lib::media {

Result<void> open_folder(const std::string& path) {
    auto shown = show_in_file_manager(path);
    if (!shown) return fail(fmt::format("Failed to open folder: {}", shown.error()));
    return {};
}

}  // namespace orvix_lib::media
