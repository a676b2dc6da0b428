// The yardstick for the shell benchmarks: a bare WebKitGTK window that loads the same embedded
// page through the same scheme and answers the page's bridge message at once, with no dispatch,
// permission check, plug-ins, local files or context: the reply is the message itself.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/front_end_assets.hpp"
#include "shell/linux/page_scheme.hpp"

namespace {

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    webkit_script_message_reply_return_value(reply, message);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    static const auto assets = orvix_lib::shell::FrontEndAssets::embedded();
    auto* context = webkit_web_context_new();
    orvix_lib::shell::linux_gtk::register_page_scheme(context, assets);
    auto* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "invoke", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::invoke", G_CALLBACK(on_message), nullptr);
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, "orvix-app://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
}
