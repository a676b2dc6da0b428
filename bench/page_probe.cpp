// A GTK module that shell_bench loads into both programs it compares (GTK_MODULES), so that the
// application and the bare window are measured by the same code, in the page, with no WebDriver
// session attached to either. It reports when the page's first script ran and then runs the call
// loops that the bench asks for, one line each way:
//   bench -> probe (fd $ORVIX_PROBE_IN):  "calls NAME WARMUP COUNT"
//   probe -> bench (fd $ORVIX_PROBE_OUT): "first-script EPOCH_MS", "calls MS_PER_CALL REPLY_JSON"
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int g_out = -1;
WebKitWebView* g_view = nullptr;  // the first view that loaded the embedded page

void say(const std::string& line) {
    const std::string text = line + "\n";
    if (write(g_out, text.data(), text.size()) < 0) std::perror("page probe");
}

void on_first_script(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        say(std::string("error ") + error->message);
        g_error_free(error);
        return;
    }
    char number[64];
    std::snprintf(number, sizeof number, "%.3f", jsc_value_to_double(value));
    say(std::string("first-script ") + number);
    g_object_unref(value);
}

gboolean on_load_changed(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&params[0]));
    if (g_view || g_value_get_enum(&params[1]) != WEBKIT_LOAD_FINISHED) return TRUE;
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || !g_str_has_prefix(uri, "orvix-app:")) return TRUE;
    g_view = view;
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&g_view));
    // Epoch milliseconds at which DOMContentLoaded began: after the page's deferred module script.
    const char* script =
        "performance.timeOrigin + performance.getEntriesByType('navigation')[0].domContentLoadedEventStart";
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, on_first_script, nullptr);
    return FALSE;  // one page is enough
}

// The loop both programs run: every call awaited before the next, as the page makes them.
constexpr const char* kLoop = R"(
    const h = window.webkit.messageHandlers.invoke;
    let reply;
    for (let i = 0; i < warmup; ++i) reply = await h.postMessage({cmd: name, args: {}});
    const t = performance.now();
    for (let i = 0; i < count; ++i) reply = await h.postMessage({cmd: name, args: {}});
    return [(performance.now() - t) / count, JSON.stringify(reply)];
)";

void on_loop_done(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        say(std::string("error ") + error->message);
        g_error_free(error);
        return;
    }
    JSCValue* ms = jsc_value_object_get_property_at_index(value, 0);
    JSCValue* reply = jsc_value_object_get_property_at_index(value, 1);
    char* reply_text = jsc_value_to_string(reply);
    char number[64];
    std::snprintf(number, sizeof number, "%.6f", jsc_value_to_double(ms));
    say(std::string("calls ") + number + " " + reply_text);
    g_free(reply_text);
    g_object_unref(reply);
    g_object_unref(ms);
    g_object_unref(value);
}

void run_calls(const char* name, int warmup, int count) {
    if (!g_view) return say("error the page has not loaded");
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "name", "s", name);
    g_variant_dict_insert(&args, "warmup", "i", warmup);
    g_variant_dict_insert(&args, "count", "i", count);
    webkit_web_view_call_async_javascript_function(g_view, kLoop, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                   nullptr, on_loop_done, nullptr);
}

gboolean on_command(GIOChannel* channel, GIOCondition condition, gpointer) {
    gchar* line = nullptr;
    if (!(condition & G_IO_IN) || g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        return G_SOURCE_REMOVE;  // the bench has gone
    }
    char name[128] = {};
    int warmup = 0, count = 0;
    if (std::sscanf(line, "calls %127s %d %d", name, &warmup, &count) == 3) {
        run_calls(name, warmup, count);
    } else {
        say(std::string("error unknown request: ") + line);
    }
    g_free(line);
    return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
    const char* in = g_getenv("ORVIX_PROBE_IN");
    const char* out = g_getenv("ORVIX_PROBE_OUT");
    if (!in || !out) return;
    const int in_fd = std::atoi(in);
    g_out = std::atoi(out);
    // Neither the web processes nor anything else the program starts takes part.
    fcntl(in_fd, F_SETFD, FD_CLOEXEC);
    fcntl(g_out, F_SETFD, FD_CLOEXEC);
    g_unsetenv("GTK_MODULES");
    g_unsetenv("ORVIX_PROBE_IN");
    g_unsetenv("ORVIX_PROBE_OUT");

    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_load_changed, nullptr,
                               nullptr);
    GIOChannel* channel = g_io_channel_unix_new(in_fd);
    g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_command, nullptr);
    g_io_channel_unref(channel);
}
