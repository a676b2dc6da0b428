#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>

namespace orvix_lib::shell::linux_gtk {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GCharPtr = std::unique_ptr<gchar, GFree>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// Runs `work` on the GTK main thread: worker tasks never touch GTK themselves.
void on_main_thread(std::move_only_function<void()> work);

}  // namespace orvix_lib::shell::linux_gtk
