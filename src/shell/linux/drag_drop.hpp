#pragma once

#include "shell/linux/shell_context.hpp"

namespace orvix_lib::shell::linux_gtk {

// Files dragged onto the web view reach the page only as the events "drag-enter", "drag-over",
// "drag-drop" ({paths, position} in the page's layout pixels) and "drag-leave"; dropped paths join
// the file-system scope. The handlers run before WebKit's and stop it, so WebKit never navigates
// to a dropped file.
void attach_drag_drop(ShellContext& shell);

}  // namespace orvix_lib::shell::linux_gtk
