#include "media/desktop_opener.hpp"

#include <fmt/core.h>

#include "util/process.hpp"

namespace orvix_lib::media {

namespace {

// xdg-open picks the desktop's own file manager, browser or mail program; found on PATH, which is
// also where tests put a stand-in.
constexpr const char* kOpener = "xdg-open";

}  // namespace

Result<void> show_in_file_manager(const std::string& path) {
    return util::start_detached(kOpener, {util::path_argument(path)});
}

Result<void> open_with_desktop(const std::string& target, std::chrono::milliseconds grace) {
    auto started = util::start_watched(kOpener, {util::path_argument(target)}, grace);
    if (!started) return fail(started.error());
    const auto& ended = *started;
    if (!ended || ended->exit_code == 0) return {};
    if (ended->exit_code) return fail(fmt::format("{} exited with status {}", kOpener, *ended->exit_code));
    return fail(fmt::format("{} was ended by signal {}", kOpener, ended->signal));
}

}  // namespace orvix_lib::media
