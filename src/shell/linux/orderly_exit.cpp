#include "shell/linux/orderly_exit.hpp"

#include <fmt/core.h>
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>

#include "shell/linux/bridge.hpp"

namespace orvix_lib::shell::linux_gtk {

namespace {

// The page registers the work it needs done before the end; a page without it has none.
constexpr const char* kBeforeExit =
    "const work = window.__ORVIX__ && window.__ORVIX__.beforeExit;\n"
    "if (typeof work === 'function') await work();";

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<OrderlyExit*>(data)->begin();
    // Not destroyed: the page in it still has writes to finish.
    return TRUE;
}

gboolean on_signal(gpointer data) {
    static_cast<OrderlyExit*>(data)->begin();
    // The source stays: GLib gives a signal its default action back when its last source goes, and
    // a second SIGTERM would then end the program in the middle of the wait.
    return G_SOURCE_CONTINUE;
}

}  // namespace

OrderlyExit::~OrderlyExit() {
    if (bound_) g_source_remove(bound_);
    for (const guint source : signal_sources_) g_source_remove(source);
    g_cancellable_cancel(page_call_.get());
}

void OrderlyExit::watch(GtkWindow* window, WebKitWebView* view, Bridge& bridge) {
    window_ = window;
    view_ = view;
    bridge_ = &bridge;
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
    // Destroyed only on the way out (see application.cpp): there is no page left to wait for.
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](OrderlyExit* self) {
                                 self->window_ = nullptr;
                                 self->view_ = nullptr;
                             }),
                             this);
}

void OrderlyExit::listen_for_signals() {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        signal_sources_.push_back(g_unix_signal_add(signal, on_signal, this));
    }
}

void OrderlyExit::begin() {
    if (begun_) return;
    begun_ = true;
    bound_ = g_timeout_add(
        kBoundMs,
        [](gpointer data) {
            auto& self = *static_cast<OrderlyExit*>(data);
            self.bound_ = 0;
            fmt::print(stderr, "The page's writes had not ended {} ms after the end was asked for; Orvix ends "
                               "without them\n",
                       kBoundMs);
            self.finish();
            return G_SOURCE_REMOVE;
        },
        this);
    // Before the window there is no page, and nothing of it to wait for.
    if (!view_) return finish();
    // Gone at once, as a person closing it expects; the page lives on in it until the end.
    gtk_widget_hide(GTK_WIDGET(window_));
    bridge_->stop_paid_starts([this] { ask_page(); });
}

void OrderlyExit::ask_page() {
    if (finished_) return;
    // Sent after the answers the page already has on their way, so the page has taken them in (and
    // asked for the writes they lead to) by the time it looks at what it still has to write.
    webkit_web_view_call_async_javascript_function(view_, kBeforeExit, -1, nullptr, nullptr, nullptr,
                                                   page_call_.get(), on_page_answered, this);
}

void OrderlyExit::on_page_answered(GObject* view, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    GObjectPtr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw));
    const GErrorPtr error(raw);
    // Cancelled once the end came by the bound; the exit may be gone.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    // A page whose work failed, or whose process has gone, has nothing more to write either.
    static_cast<OrderlyExit*>(data)->finish();
}

void OrderlyExit::finish() {
    if (finished_) return;
    finished_ = true;
    g_cancellable_cancel(page_call_.get());
    quit_();
}

}  // namespace orvix_lib::shell::linux_gtk
