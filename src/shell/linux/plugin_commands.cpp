/*
 * Runs the commands the page calls by name and answers them with JSON text or an error.
 * run_plugin_command finds the name in a sorted table and calls its handler with the shell, the
 * arguments and the means to answer. File commands first check their path against what the user
 * picked, and link commands ask the opener's rule. Quick handlers answer on the spot; blocking
 * work goes to the task pool, and its answer comes back on the main thread. updater_check leaves
 * the release it found in the shell, where updater_install picks it up.
 */
#include "shell/linux/plugin_commands.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <utility>

#include "media/desktop_opener.hpp"
#include "shell/linux/dialogs.hpp"
#include "shell/linux/glib_handle.hpp"
#include "util/encoding.hpp"
#include "util/os_error.hpp"

namespace orvix_lib::shell::linux_gtk {

namespace {

using json = nlohmann::json;
using Handler = void (*)(ShellContext&, const json&, Respond&);

// Fails alike when args is no object, when the key is absent and when its value is not a string.
// After a success args is therefore known to be an object, which the later args.value calls rely
// on, as they throw on anything else.
Result<std::string> text_arg(const json& args, const char* name) {
    if (args.is_object()) {
        if (auto found = args.find(name); found != args.end() && found->is_string()) return found->get<std::string>();
    }
    return fail(fmt::format("missing required key {}", name));
}

// Gives the JSON text an answer carries: the string abc becomes "abc" with its quotes, and a bool
// becomes a bare true or false.
std::string value(const json& v) { return v.dump(); }

// Runs blocking work on the task pool and answers on the main thread.
void off_main(ShellContext& shell, Respond& respond, std::move_only_function<Result<std::string>()> work) {
    // Takes respond over, so a handler must not touch it after calling this. The work runs on a
    // pool thread after the handler has returned, so it has to own what it captures or borrow only
    // what outlives it.
    shell.pool.spawn([work = std::move(work), respond = std::move(respond)]() mutable {
        auto result = work();
        on_main_thread([respond = std::move(respond), result = std::move(result)]() mutable {
            respond(std::move(result));
        });
    });
}

// The file-system plug-in reaches only the paths the user picked or dropped.
Result<std::filesystem::path> scoped_path(ShellContext& shell, const json& args) {
    auto path = text_arg(args, "path");
    if (!path) return fail(path.error());
    if (!shell.picked.allows(*path)) return fail(fmt::format("forbidden path: {}", *path));
    return std::filesystem::path(*path);
}

Result<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The error text is fetched right after the failed open, before another system call can
    // replace it.
    if (!in) return fail(fmt::format("failed to open file at path: {} with error: {}", path.native(), util::last_os_error_text()));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void fs_read_file(ShellContext& shell, const json& args, Respond& respond) {
    auto path = scoped_path(shell, args);
    if (!path) return respond(fail(path.error()));
    off_main(shell, respond, [path = *path]() -> Result<std::string> {
        auto bytes = read_whole(path);
        if (!bytes) return fail(bytes.error());
        // JSON strings cannot hold arbitrary bytes, so the file travels as base64, four characters
        // for every three bytes.
        return value(util::base64_encode(*bytes));
    });
}

void fs_read_text_file(ShellContext& shell, const json& args, Respond& respond) {
    auto path = scoped_path(shell, args);
    if (!path) return respond(fail(path.error()));
    off_main(shell, respond, [path = *path]() -> Result<std::string> {
        auto bytes = read_whole(path);
        if (!bytes) return fail(bytes.error());
        // Bytes that are not valid UTF-8 become U+FFFD. With the default handler dump would throw
        // on them, here on a pool thread.
        return json(*bytes).dump(-1, ' ', false, json::error_handler_t::replace);
    });
}

void fs_exists(ShellContext& shell, const json& args, Respond& respond) {
    auto path = scoped_path(shell, args);
    if (!path) return respond(fail(path.error()));
    // With an error code the check does not throw, and a path that cannot be looked at, such as
    // one below a folder without search permission, is reported as not existing.
    std::error_code error;
    respond(value(std::filesystem::exists(*path, error)));
}

void fs_read_dir(ShellContext& shell, const json& args, Respond& respond) {
    auto path = scoped_path(shell, args);
    if (!path) return respond(fail(path.error()));
    std::error_code error;
    json entries = json::array();
    for (const auto& entry : std::filesystem::directory_iterator(*path, error)) {
        // Kept apart from the listing's own error, so an entry whose type cannot be read gives
        // false instead of failing the whole listing. The first two checks follow links: a link to
        // a folder has both isDirectory and isSymlink true.
        std::error_code ignored;
        entries.push_back({{"name", entry.path().filename().string()},
                           {"isDirectory", entry.is_directory(ignored)},
                           {"isFile", entry.is_regular_file(ignored)},
                           {"isSymlink", entry.is_symlink(ignored)}});
    }
    if (error) return respond(fail(fmt::format("failed to read directory {}: {}", path->native(), error.message())));
    respond(entries.dump());
}

void fs_mkdir(ShellContext& shell, const json& args, Respond& respond) {
    auto path = scoped_path(shell, args);
    if (!path) return respond(fail(path.error()));
    std::error_code error;
    // Without recursive only the last folder is made, and a missing parent is an error. A folder
    // that already exists is no error in either case, since only the error code is looked at and
    // not the returned bool.
    const bool recursive = args.value("recursive", false);
    recursive ? std::filesystem::create_directories(*path, error) : std::filesystem::create_directory(*path, error);
    if (error) return respond(fail(fmt::format("failed to create directory {}: {}", path->native(), error.message())));
    respond(std::string("null"));
}

void fs_write_text_file(ShellContext& shell, const json& args, Respond& respond) {
    auto path = scoped_path(shell, args);
    if (!path) return respond(fail(path.error()));
    // Checked before the file is opened, because opening truncates it: a call without data leaves
    // the old content alone.
    auto data = text_arg(args, "data");
    if (!data) return respond(fail(data.error()));
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out << *data;
    // Closing flushes what is still buffered, so a disk that fills up at the last moment shows in
    // the check below.
    out.close();
    if (!out) return respond(fail(fmt::format("failed to write file {}", path->native())));
    respond(std::string("null"));
}

// Through the desktop's opener, as folders and sign-in links are opened: GIO's own launcher finds
// nothing on a desktop where no default browser was chosen in its settings. The opener may stay
// in the foreground as long as the browser runs, so its verdict is awaited off the main thread.
void open_with_system(ShellContext& shell, std::string uri, Respond& respond) {
    off_main(shell, respond, [uri = std::move(uri)]() -> Result<std::string> {
        if (auto opened = media::open_with_desktop(uri); !opened) {
            return fail(fmt::format("Failed to open {}: {}", uri, opened.error()));
        }
        return std::string("null");
    });
}

void opener_open_url(ShellContext& shell, const json& args, Respond& respond) {
    auto url = text_arg(args, "url");
    if (!url) return respond(fail(url.error()));
    // The page cannot choose the program that opens a link: any "with" other than null is refused
    // before the URL itself is looked at.
    if (args.contains("with") && !args["with"].is_null()) {
        return respond(fail(fmt::format("Not allowed to open url {} with {}", *url, args["with"].dump())));
    }
    if (!shell.setup.opener_allows(*url)) return respond(fail(fmt::format("Not allowed to open url {}", *url)));
    open_with_system(shell, *url, respond);
}

void opener_reveal(ShellContext& shell, const json& args, Respond& respond) {
    auto path = text_arg(args, "path");
    if (!path) return respond(fail(path.error()));
    if (!shell.picked.allows(*path)) return respond(fail(fmt::format("Not allowed to open path {}", *path)));
    // The rule above is asked about the item, but what opens is the folder around it: for
    // /home/u/a.png that is /home/u. The conversion accepts absolute paths only, so a bare a.png,
    // whose parent is empty, gives null and is refused.
    GCharPtr uri(g_filename_to_uri(std::filesystem::path(*path).parent_path().c_str(), nullptr, nullptr));
    if (!uri) return respond(fail(fmt::format("Not allowed to open path {}", *path)));
    open_with_system(shell, uri.get(), respond);
}

void shell_execute(ShellContext&, const json& args, Respond& respond) {
    // No program is started for any arguments. The name appears only in the refusal, as JSON text,
    // or as an empty pair of quotes when there is none.
    const auto program = args.is_object() && args.contains("program") ? args["program"].dump() : std::string("\"\"");
    respond(fail(fmt::format("program not allowed on the configured shell scope: {}", program)));
}

void shell_open(ShellContext& shell, const json& args, Respond& respond) {
    auto path = text_arg(args, "path");
    if (!path) return respond(fail(path.error()));
    // Held to the same rule as opener.open_url, although the key is called path; the picked paths
    // play no part here.
    if (!shell.setup.opener_allows(*path)) return respond(fail(fmt::format("Scoped shell IO error: {} is not allowed", *path)));
    open_with_system(shell, *path, respond);
}

void event_listen(ShellContext& shell, const json& args, Respond& respond) {
    auto event = text_arg(args, "event");
    if (!event) return respond(fail(event.error()));
    shell.events.listen(*event);
    respond(std::string("null"));
}

void event_unlisten(ShellContext& shell, const json& args, Respond& respond) {
    auto event = text_arg(args, "event");
    if (!event) return respond(fail(event.error()));
    shell.events.unlisten(*event);
    respond(std::string("null"));
}

void event_emit(ShellContext& shell, const json& args, Respond& respond) {
    auto event = text_arg(args, "event");
    if (!event) return respond(fail(event.error()));
    // A missing payload is sent as null. The caller is not told whether the page was listening,
    // since the answer is null either way. event.emit_to comes here too, so a target among its
    // arguments has no effect.
    shell.events.emit(*event, args.value("payload", json()).dump());
    respond(std::string("null"));
}

void app_name(ShellContext& shell, const json&, Respond& respond) { respond(value(shell.setup.product_name)); }
void app_version(ShellContext& shell, const json&, Respond& respond) { respond(value(shell.setup.version)); }
void app_identifier(ShellContext& shell, const json&, Respond& respond) { respond(value(shell.setup.identifier)); }
void app_shell_version(ShellContext&, const json&, Respond& respond) {
    respond(value(fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                              webkit_get_micro_version())));
}
// For commands that need no work in this shell: the page gets a success instead of the error for
// an unknown name.
void nothing(ShellContext&, const json&, Respond& respond) { respond(std::string("null")); }

void deep_link_current(ShellContext& shell, const json&, Respond& respond) {
    // The links are read and not cleared, so asking again gives the same list.
    respond(shell.launch_links.empty() ? std::string("null") : value(shell.launch_links));
}

void window_title(ShellContext& shell, const json&, Respond& respond) {
    // GTK returns null for a window without a title, and a JSON string cannot be built from a null
    // pointer.
    respond(value(gtk_window_get_title(shell.window) ? gtk_window_get_title(shell.window) : ""));
}
void window_inner_size(ShellContext& shell, const json&, Respond& respond) {
    // GTK measures in layout pixels, and the page is given device pixels: a view of 800 by 600 at
    // scale 2 is reported as 1600 by 1200.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(shell.view));
    respond(json{{"width", gtk_widget_get_allocated_width(GTK_WIDGET(shell.view)) * scale},
                 {"height", gtk_widget_get_allocated_height(GTK_WIDGET(shell.view)) * scale}}
                .dump());
}
void window_outer_size(ShellContext& shell, const json&, Respond& respond) {
    int width = 0, height = 0;
    // This size leaves out the frame and title bar that a window manager draws around the window.
    gtk_window_get_size(shell.window, &width, &height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(shell.window));
    respond(json{{"width", width * scale}, {"height", height * scale}}.dump());
}
void window_scale_factor(ShellContext& shell, const json&, Respond& respond) {
    respond(value(double(gtk_widget_get_scale_factor(GTK_WIDGET(shell.window)))));
}
// A window that is not realized yet has no GdkWindow. No flags are set then, so the maximized,
// minimized and fullscreen queries answer false.
GdkWindowState window_state(ShellContext& shell) {
    auto* gdk = gtk_widget_get_window(GTK_WIDGET(shell.window));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}
void window_is_maximized(ShellContext& shell, const json&, Respond& respond) {
    respond(value(bool(window_state(shell) & GDK_WINDOW_STATE_MAXIMIZED)));
}
void window_is_minimized(ShellContext& shell, const json&, Respond& respond) {
    respond(value(bool(window_state(shell) & GDK_WINDOW_STATE_ICONIFIED)));
}
void window_is_fullscreen(ShellContext& shell, const json&, Respond& respond) {
    respond(value(bool(window_state(shell) & GDK_WINDOW_STATE_FULLSCREEN)));
}
void window_is_focused(ShellContext& shell, const json&, Respond& respond) {
    respond(value(bool(gtk_window_is_active(shell.window))));
}
void window_is_visible(ShellContext& shell, const json&, Respond& respond) {
    respond(value(bool(gtk_widget_get_visible(GTK_WIDGET(shell.window)))));
}
void window_is_resizable(ShellContext& shell, const json&, Respond& respond) {
    respond(value(bool(gtk_window_get_resizable(shell.window))));
}
void window_is_decorated(ShellContext& shell, const json&, Respond& respond) {
    respond(value(bool(gtk_window_get_decorated(shell.window))));
}
void yes(ShellContext&, const json&, Respond& respond) { respond(value(true)); }
void no(ShellContext&, const json&, Respond& respond) { respond(value(false)); }
void window_toggle_maximize(ShellContext& shell, const json&, Respond& respond) {
    // Maximizing is a request to the window manager, so the answer can go out before the state has
    // changed, and window.is_maximized asked straight afterwards may still give the old one.
    if (window_state(shell) & GDK_WINDOW_STATE_MAXIMIZED) {
        gtk_window_unmaximize(shell.window);
    } else {
        gtk_window_maximize(shell.window);
    }
    respond(std::string("null"));
}

void updater_check(ShellContext& shell, const json&, Respond& respond) {
    // Not done through off_main, because the result also has to be stored in the shell, and that
    // happens on the main thread. The shell is captured by reference and has to outlive both
    // steps.
    shell.pool.spawn([&shell, config = shell.updater, respond = std::move(respond)]() mutable {
        auto found = update::check(shell.client, config);
        on_main_thread([&shell, found = std::move(found), respond = std::move(respond)]() mutable {
            if (!found) return respond(fail(found.error()));
            // Stored before the answer, so an install the page asks for in reply finds it. A check
            // that finds nothing clears an earlier release; a check that fails returns above and
            // leaves it.
            shell.found_release = *found;
            respond(*found ? (*found)->page_value().dump() : std::string("null"));
        });
    });
}

void updater_install(ShellContext& shell, const json&, Respond& respond) {
    if (!shell.found_release) return respond(fail("No update is available to install; check for updates first"));
    // Settings and release are copied, so a check that ends during the download cannot change what
    // is being installed. The client is only borrowed and has to outlive the task.
    off_main(shell, respond, [&client = shell.client, config = shell.updater,
                              release = *shell.found_release]() -> Result<std::string> {
        if (auto installed = update::download_and_install(client, config, release); !installed) {
            return fail(installed.error());
        }
        return std::string("null");
    });
}

void process_restart(ShellContext& shell, const json&, Respond& respond) {
    // Answered first, so the reply does not depend on relaunch coming back.
    respond(std::string("null"));
    shell.relaunch();
}

void dialog_open_command(ShellContext& shell, const json& args, Respond& respond) {
    // The dialog takes respond over, here and in the four handlers below, so none of them may
    // answer after the call.
    dialog_open(shell, args, std::move(respond));
}
void dialog_save_command(ShellContext& shell, const json& args, Respond& respond) {
    dialog_save(shell, args, std::move(respond));
}
void dialog_message_command(ShellContext& shell, const json& args, Respond& respond) {
    // The message, ask and confirm commands share one dialog and differ only in its buttons.
    dialog_message(shell, args, std::move(respond), GTK_BUTTONS_OK);
}
void dialog_ask_command(ShellContext& shell, const json& args, Respond& respond) {
    dialog_message(shell, args, std::move(respond), GTK_BUTTONS_YES_NO);
}
void dialog_confirm_command(ShellContext& shell, const json& args, Respond& respond) {
    dialog_message(shell, args, std::move(respond), GTK_BUTTONS_OK_CANCEL);
}

// Sorted by name for lookup; grouped by plug-in in the order the shell sets them up.
constexpr auto kCommands = [] {
    // The size has to match the number of entries. One entry too many does not compile, but a size
    // set too high fills up with empty names and null handlers, and an empty command name would
    // then match one of those.
    std::array<std::pair<std::string_view, Handler>, 44> table{{
        {"opener.open_url", opener_open_url},
        {"opener.reveal_item_in_dir", opener_reveal},
        {"dialog.open", dialog_open_command},
        {"dialog.save", dialog_save_command},
        {"dialog.message", dialog_message_command},
        {"dialog.ask", dialog_ask_command},
        {"dialog.confirm", dialog_confirm_command},
        {"fs.read_file", fs_read_file},
        {"fs.read_text_file", fs_read_text_file},
        {"fs.exists", fs_exists},
        {"fs.read_dir", fs_read_dir},
        {"fs.mkdir", fs_mkdir},
        {"fs.write_text_file", fs_write_text_file},
        {"shell.execute", shell_execute},
        {"shell.open", shell_open},
        {"deep_link.get_current", deep_link_current},
        {"updater.check", updater_check},
        {"updater.download_and_install", updater_install},
        {"process.restart", process_restart},
        {"event.listen", event_listen},
        {"event.unlisten", event_unlisten},
        {"event.emit", event_emit},
        {"event.emit_to", event_emit},
        {"app.name", app_name},
        {"app.version", app_version},
        {"app.identifier", app_identifier},
        {"app.shell_version", app_shell_version},
        {"app.register_listener", nothing},
        {"app.remove_listener", nothing},
        {"window.title", window_title},
        {"window.inner_size", window_inner_size},
        {"window.outer_size", window_outer_size},
        {"window.scale_factor", window_scale_factor},
        {"window.is_maximized", window_is_maximized},
        {"window.is_minimized", window_is_minimized},
        {"window.is_fullscreen", window_is_fullscreen},
        {"window.is_focused", window_is_focused},
        {"window.is_visible", window_is_visible},
        {"window.is_resizable", window_is_resizable},
        {"window.is_decorated", window_is_decorated},
        {"window.is_closable", yes},
        {"window.is_enabled", yes},
        {"window.is_always_on_top", no},
        {"window.toggle_maximize_from_drag", window_toggle_maximize},
    }};
    // Sorting happens at compile time, so a new entry can go beside its plug-in's others without
    // breaking the binary search.
    std::ranges::sort(table, {}, &std::pair<std::string_view, Handler>::first);
    return table;
}();

}  // namespace

void run_plugin_command(ShellContext& shell, std::string_view name, const json& args, Respond respond) {
    // The search gives the first name not less than the one asked for, so it can land on a
    // neighbour: "fs.exist" stops at "fs.exists", and only the comparison below turns it away.
    const auto found = std::ranges::lower_bound(kCommands, name, {}, &std::pair<std::string_view, Handler>::first);
    if (found == kCommands.end() || found->first != name) {
        return respond(fail(fmt::format("{} is not available in this shell", name)));
    }
    // The handler gets a reference to this call's own respond, which is gone once the call
    // returns. A handler that answers later has to move it out first, as off_main does.
    found->second(shell, args, respond);
}

}  // namespace orvix_lib::shell::linux_gtk
