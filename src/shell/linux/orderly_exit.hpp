#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <vector>

#include "shell/linux/glib_handle.hpp"

namespace orvix_lib::shell::linux_gtk {

class Bridge;

// The end of the program that a person or the desktop asks for: the window closed, or SIGTERM,
// SIGINT or SIGHUP (a logout). The page writes its lists (History, the paid jobs not yet brought
// home) asynchronously, so the end waits until those it has asked for are on disk, and until the
// answer of a paid job already started has reached the page, which writes the job down. A page
// that never answers ends the wait at the bound.
class OrderlyExit {
public:
    // A list write takes milliseconds, and a few hundred on a heavily loaded machine. Five seconds
    // leave room for a busy machine, while a page that hangs holds the program (and its name on
    // the session bus, which a new launch meanwhile would find) only briefly, and well within the
    // time a desktop gives its programs at logout before it kills them.
    static constexpr guint kBoundMs = 5000;

    // `quit` ends the main loop; it is called once.
    explicit OrderlyExit(std::function<void()> quit) : quit_(std::move(quit)) {}
    ~OrderlyExit();
    OrderlyExit(const OrderlyExit&) = delete;
    OrderlyExit& operator=(const OrderlyExit&) = delete;

    // Ends the program through begin() when a person closes the window (its close button, which
    // the window manager turns into a delete event).
    void watch(GtkWindow* window, WebKitWebView* view, Bridge& bridge);
    void listen_for_signals();

    // Starts the end. A close or a signal while it is under way joins it: no second wait begins,
    // and the program still ends when the first one does.
    void begin();

private:
    static void on_page_answered(GObject* view, GAsyncResult* result, gpointer data);
    void ask_page();
    void finish();

    std::function<void()> quit_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    Bridge* bridge_ = nullptr;
    bool begun_ = false;
    bool finished_ = false;
    guint bound_ = 0;
    std::vector<guint> signal_sources_;
    GObjectPtr<GCancellable> page_call_{g_cancellable_new()};
};

}  // namespace orvix_lib::shell::linux_gtk
