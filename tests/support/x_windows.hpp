#pragma once

#include <string>

namespace orvix_test {

// A person's dealings with top-level windows on an X display (":N"), as a window manager carries
// them out. Xvfb runs none, so these speak to the windows themselves.

// Asks each shown top-level window with this title to close, as a window manager does when its
// close button is pressed: a WM_DELETE_WINDOW message, which the program may answer as it likes
// (a destroyed window could not). Answers whether there was one.
bool close_window(const std::string& display, const std::string& title);

// Whether a top-level window with this title is shown (mapped).
bool shows_window(const std::string& display, const std::string& title);

}  // namespace orvix_test
