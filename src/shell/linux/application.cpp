#include "shell/application.hpp"

#include <fmt/core.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "shell/linux/bridge.hpp"
#include "shell/linux/drag_drop.hpp"
#include "shell/linux/file_scheme.hpp"
#include "shell/linux/glib_handle.hpp"
#include "shell/linux/media_server.hpp"
#include "shell/linux/orderly_exit.hpp"
#include "shell/linux/page_scheme.hpp"
#include "util/json_text.hpp"
#include "util/os_error.hpp"

namespace orvix_lib::shell::linux_gtk {

namespace {

std::filesystem::path own_executable() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

struct Shell {
    const ShellSetup& setup;
    const commands::Dispatcher& dispatcher;
    runtime::TaskPool& pool;
    const net::Client& client;
    LaunchOptions options;

    GtkApplication* app = nullptr;
    WebKitWebContext* web_context = nullptr;
    std::unique_ptr<MediaServer> media{};
    files::PickedPaths picked{};
    std::unique_ptr<PageEvents> events{};
    std::unique_ptr<ShellContext> context{};
    std::unique_ptr<Bridge> bridge{};
    std::unique_ptr<OrderlyExit> exit{};
    std::vector<std::string> early_links{};  // links that came before the window
    std::string relaunch_program{};          // set when the page asked for a relaunch
    // Read at start: once an update has replaced the program, the running image's path names a
    // deleted file ("orvix (deleted)") in a folder that is gone.
    std::filesystem::path executable = own_executable();
};

// Only the application's own page and about:blank may be shown; a link or a dropped file never
// replaces the page.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool own = uri.starts_with(fmt::format("{}://", kPageScheme)) || uri == "about:blank";
    if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

std::string bootstrap_script(const std::string& asset_base) {
    return fmt::format(
        "window.__ORVIX__ = Object.assign(window.__ORVIX__ || {{}}, {{assetBase: {}}});"
        "if (!window.__ORVIX__.emit) window.__ORVIX__.emit = function () {{}};",
        util::json_quote(asset_base));
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    return shell.context ? shell.context->view : nullptr;
}

// WebDriver's session: it learns the application's name and version and drives the main view.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell.setup.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(shell.setup.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, guint64(major), guint64(minor), guint64(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

WebKitWebContext* make_web_context(Shell& shell) {
    auto* context = webkit_web_context_new();
    register_page_scheme(context, *shell.setup.assets);
    register_file_scheme(context, shell.setup.file_scope);
    auto* security = webkit_web_context_get_security_manager(context);
    const std::string page_scheme(kPageScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme.c_str());
    if (shell.options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }
    return context;
}

void relaunch(Shell& shell) {
    // The installed binary, which an update may just have replaced: not the running image. It
    // starts once this instance has left the loop, so the new one can take the application's name
    // on the session bus instead of handing its launch to the instance that is going away.
    shell.relaunch_program = (shell.context->updater.app_dir / shell.executable.filename()).string();
    g_application_quit(G_APPLICATION(shell.app));
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(data)->events->reset();
}

void create_window(Shell& shell) {
    const auto& spec = shell.setup.window;
    auto* window = GTK_WINDOW(gtk_application_window_new(shell.app));
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, spec.width, spec.height);
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (shell.setup.icon) {
        const auto& icon = *shell.setup.icon;
        GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                              icon.width, icon.height, icon.width * 4, nullptr, nullptr));
        gtk_window_set_icon(window, pixbuf.get());
    }

    auto* content = webkit_user_content_manager_new();
    const std::string asset_base = shell.media ? shell.media->base_url() : std::string(kFileSchemeBase);
    const auto script_text = bootstrap_script(asset_base);
    auto* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              gboolean(shell.options.automation), nullptr));
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    shell.events = std::make_unique<PageEvents>(view);
    shell.context.reset(new ShellContext{
        .setup = shell.setup,
        .window = window,
        .view = view,
        .events = *shell.events,
        .picked = shell.picked,
        .pool = shell.pool,
        .client = shell.client,
        .updater = {.endpoint = shell.setup.update_endpoint,
                    .pubkey = shell.setup.update_pubkey,
                    .current_version = shell.setup.version,
                    .app_dir = shell.executable.parent_path()},
        .found_release = std::nullopt,
        .launch_links = shell.early_links,
        .relaunch = [&shell] { relaunch(shell); },
    });
    shell.bridge = std::make_unique<Bridge>(*shell.context, shell.dispatcher);
    shell.bridge->attach(content);
    attach_drag_drop(*shell.context);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
    shell.exit->watch(window, view, *shell.bridge);
    // WebDriver closes its window through the view, and deletes its session (killing the program)
    // as soon as no window is left: a wait for the page could not end there, and would keep the
    // window WebDriver just closed.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

    const std::string start(kStartPage);
    webkit_web_view_load_uri(view, start.c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(window);
    shell.events->deep_links(std::exchange(shell.early_links, {}));
}

void on_activate(GApplication*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (!shell.context) {
        create_window(shell);
    } else {
        gtk_window_present(shell.context->window);
    }
}

void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    std::vector<std::string> links;
    for (gint i = 0; i < count; ++i) {
        GCharPtr uri(g_file_get_uri(files[i]));
        GCharPtr scheme(g_file_get_uri_scheme(files[i]));
        if (!uri || !scheme) continue;
        for (const auto& own : shell.setup.deep_link_schemes) {
            if (g_ascii_strcasecmp(own.c_str(), scheme.get()) == 0) links.emplace_back(uri.get());
        }
    }
    if (!shell.context) {
        shell.early_links.insert(shell.early_links.end(), links.begin(), links.end());
        create_window(shell);
        return;
    }
    gtk_window_present(shell.context->window);
    shell.events->deep_links(std::move(links));
}

// Only the primary instance gets here; a second launch just hands over its links.
void on_startup(GApplication*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    auto media = MediaServer::start(shell.setup.file_scope);
    if (!media) {
        fmt::print(stderr, "Failed to setup app: {}\n", media.error());
        std::fflush(stderr);
        _exit(101);
    }
    shell.media = std::move(*media);
    shell.web_context = make_web_context(shell);
    shell.exit = std::make_unique<OrderlyExit>([&shell] { g_application_quit(G_APPLICATION(shell.app)); });
    shell.exit->listen_for_signals();
}

}  // namespace

}  // namespace orvix_lib::shell::linux_gtk

namespace orvix_lib::shell {

int run_application(const ShellSetup& setup, const commands::Dispatcher& dispatcher, runtime::TaskPool& pool,
                    const net::Client& client, LaunchOptions options, int argc, char** argv) {
    // Without a window system the application cannot be built: a start-up failure like any other.
    if (!gtk_init_check(nullptr, nullptr)) {
        fmt::print(stderr, "error while running the application: cannot open the display\n");
        return 101;
    }
    linux_gtk::Shell shell{
        .setup = setup, .dispatcher = dispatcher, .pool = pool, .client = client, .options = options};

    linux_gtk::GObjectPtr<GtkApplication> app(
        gtk_application_new(setup.identifier.c_str(), G_APPLICATION_HANDLES_OPEN));
    shell.app = app.get();
    g_signal_connect(app.get(), "activate", G_CALLBACK(linux_gtk::on_activate), &shell);
    g_signal_connect(app.get(), "open", G_CALLBACK(linux_gtk::on_open), &shell);
    g_signal_connect(app.get(), "startup", G_CALLBACK(linux_gtk::on_startup), &shell);
    const int status = g_application_run(G_APPLICATION(app.get()), argc, argv);
    // Commands still running are abandoned: the process ends with the window, once the page's
    // writes have (OrderlyExit).
    std::fflush(stdout);
    std::fflush(stderr);
    if (!shell.relaunch_program.empty()) {
        // The bus connection is close-on-exec, so the application's name is free for the new image.
        char* args[] = {shell.relaunch_program.data(), nullptr};
        execv(args[0], args);
        fmt::print(stderr, "relaunch failed: {}\n", util::last_os_error_text());
    }
    _exit(status);
}

}  // namespace orvix_lib::shell
