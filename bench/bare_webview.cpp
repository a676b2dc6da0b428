// The yardstick for the shell benchmarks: a bare WebKitGTK window that loads the same embedded
// page through the same scheme, with no bridge, plug-ins, local files or context. It prints the
// epoch milliseconds at which the page's first script ran (DOMContentLoaded start).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "shell/front_end_assets.hpp"
#include "shell/linux/page_scheme.hpp"

namespace {

void on_result(GObject* view, GAsyncResult* result, gpointer) {
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
        std::printf("first-script %.0f\n", jsc_value_to_double(value));
        std::fflush(stdout);
        g_object_unref(value);
    }
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    const char* script = "performance.timing.domContentLoadedEventStart";
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, on_result, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    static const auto assets = orvix_lib::shell::FrontEndAssets::embedded();
    auto* context = webkit_web_context_new();
    orvix_lib::shell::linux_gtk::register_page_scheme(context, assets);
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, "orvix-app://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
}
