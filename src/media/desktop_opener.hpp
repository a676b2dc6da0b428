#pragma once

#include <chrono>
#include <string>

#include "result.hpp"

namespace orvix_lib::media {

// The desktop's own opener shows a folder in the file manager, opens a file with its default
// application and a web or mail link in the default browser or mail program. Folders, links and
// URLs all go through it, so that whatever opens one on this desktop opens the others.

// Hands a path over and does not wait. Fails with the operating system's text when nothing can be
// started.
Result<void> show_in_file_manager(const std::string& path);

// How long open_with_desktop waits for the opener's verdict. An opener that hands the target to a
// program ends within it; one that stays in the foreground while a browser runs is still running
// then, and has found something to open.
inline constexpr std::chrono::milliseconds kOpenerGrace{2000};

// Hands a URL or path over and waits at most `grace` for the opener: fails when it cannot be
// started (the operating system's text) or ends unsuccessfully in that time ("xdg-open exited with
// status 3" when nothing can open the target); succeeds when it ends successfully or still runs.
// Blocks the calling thread for up to `grace`.
Result<void> open_with_desktop(const std::string& target, std::chrono::milliseconds grace = kOpenerGrace);

}  // namespace orvix_lib::media
