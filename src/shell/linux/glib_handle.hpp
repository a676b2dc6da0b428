#pragma once

#include <glib-object.h>

#include <functional>

#include "util/handle.hpp"

namespace orvix_lib::shell::linux_gtk {

template <class T>
using GObjectPtr = util::Handle<T, g_object_unref>;
using GCharPtr = util::Handle<gchar, g_free>;
using GErrorPtr = util::Handle<GError, g_error_free>;
using GBytesPtr = util::Handle<GBytes, g_bytes_unref>;

// Runs `work` on the GTK main thread: worker tasks never touch GTK themselves.
void on_main_thread(std::move_only_function<void()> work);

}  // namespace orvix_lib::shell::linux_gtk
