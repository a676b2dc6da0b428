#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/picked_paths.hpp"
#include "net/http_client.hpp"
#include "result.hpp"
#include "runtime/task_pool.hpp"
#include "shell/linux/page_events.hpp"
#include "shell/shell_setup.hpp"
#include "update/updater.hpp"

namespace orvix_lib::shell::linux_gtk {

// Answers one call of a shell or plug-in command: the value as JSON text, or the error message.
// Called exactly once, on the main thread.
using Respond = std::move_only_function<void(Result<std::string>)>;

// What the plug-in commands work with. Lives on the main thread for the life of the window.
struct ShellContext {
    const ShellSetup& setup;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    PageEvents& events;
    files::PickedPaths& picked;
    runtime::TaskPool& pool;
    const net::Client& client;
    update::UpdaterConfig updater;
    std::optional<update::Release> found_release;
    std::vector<std::string> launch_links;  // the links that started the application
    std::function<void()> relaunch;
};

}  // namespace orvix_lib::shell::linux_gtk
