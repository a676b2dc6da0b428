/*
 * Turns GTK's drag signals on the web view into drag-enter, drag-over, drag-leave and drag-drop
 * events for the page, with positions in page pixels. GTK delivers the dragged paths separately
 * from the motion and the drop, so those handlers request the data and on_data sends the event
 * once it arrives. One DragState, shared by all the handlers, records which request is being
 * answered and is reset after a drop.
 */
#include "shell/linux/drag_drop.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "shell/linux/glib_handle.hpp"

namespace orvix_lib::shell::linux_gtk {

namespace {

struct DragState {
    ShellContext* shell;
    bool inside = false;       // between the first motion and leave/drop
    bool asked = false;        // the paths were requested for the enter event
    bool dropping = false;     // drag-drop came: the next data is the drop's
    std::vector<std::string> paths{};
    double x = 0, y = 0;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

void set_position(DragState& state, gint x, gint y) {
    // Widget pixels are the page's layout pixels times the zoom level.
    const double zoom = webkit_web_view_get_zoom_level(state.shell->view);
    // At zoom 1.5, widget pixel 300 is 200 in the page. A zoom that isn't positive is replaced by
    // 1, which avoids dividing by zero.
    state.x = x / (zoom > 0 ? zoom : 1.0);
    state.y = y / (zoom > 0 ? zoom : 1.0);
}

nlohmann::json position(const DragState& state) { return {{"x", state.x}, {"y", state.y}}; }

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& state = *static_cast<DragState*>(data);
    set_position(state, x, y);
    // The first motion asks for the paths, and on_data sends drag-enter when they come. Until then
    // "asked" holds back drag-over, so the page hears of the enter first.
    if (!state.inside) {
        state.inside = true;
        state.asked = true;
        state.paths.clear();
        gtk_drag_get_data(widget, context, uri_list(), time);
    } else if (!state.asked) {
        state.shell->events.emit("drag-over", nlohmann::json{{"position", position(state)}}.dump());
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    // TRUE tells GTK that the pointer is over a place that takes drops, and ends the signal before
    // the view's own handler.
    return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    // Connected handlers run before the widget's own for this signal, so stopping it here keeps
    // the web view from handling the leave too.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK sends leave right before a drop as well; only a leave that no drop follows is one.
    g_idle_add(
        [](gpointer data) -> gboolean {
            // By the time this idle call runs, a drop has either set "dropping" or already been
            // finished and reset "inside"; both keep drag-leave from being sent.
            auto& state = *static_cast<DragState*>(data);
            if (state.inside && !state.dropping) {
                state.inside = false;
                state.asked = false;
                state.shell->events.emit("drag-leave", "null");
            }
            return G_SOURCE_REMOVE;
        },
        data);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& state = *static_cast<DragState*>(data);
    set_position(state, x, y);
    // Must be set before the data arrives, since on_data uses it to tell a drop from an enter. The
    // position stored above is the one the drop event reports.
    state.dropping = true;
    gtk_drag_get_data(widget, context, uri_list(), time);
    return TRUE;
}

std::vector<std::string> paths_of(GtkSelectionData* selection) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(selection);
    for (gchar** uri = uris; uri && *uri; ++uri) {
        // A URI that doesn't name a local file gives null and is left out, so the result can be
        // shorter than the list or empty.
        if (GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr)); path) paths.emplace_back(path.get());
    }
    g_strfreev(uris);
    return paths;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto& state = *static_cast<DragState*>(data);
    state.paths = paths_of(selection);
    if (state.dropping) {
        // Paths join the picked ones on a drop, not while they merely hover, and before the event
        // tells the page about them.
        for (const auto& path : state.paths) state.shell->picked.add(path);
        state.shell->events.emit("drag-drop", nlohmann::json{{"paths", state.paths}, {"position", position(state)}}.dump());
        // The drag counts as successful if at least one path was usable; FALSE tells the source
        // not to delete its data.
        gtk_drag_finish(context, !state.paths.empty(), FALSE, time);
        state = DragState{state.shell};
        return;
    }
    if (state.asked) {
        // If the pointer left before the data came, on_leave has cleared this flag and no late
        // drag-enter is sent.
        state.asked = false;
        state.shell->events.emit("drag-enter", nlohmann::json{{"paths", state.paths}, {"position", position(state)}}.dump());
    }
}

}  // namespace

// Call this once per view: a second call would replace the data stored under the same key and free
// the first state while its handlers are still connected.
void attach_drag_drop(ShellContext& shell) {
    auto* state = new DragState{&shell};  // lives as long as the view
    auto* view = GTK_WIDGET(shell.view);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
    g_object_set_data_full(G_OBJECT(view), "orvix-drag-state", state,
                           [](gpointer data) { delete static_cast<DragState*>(data); });
}

}  // namespace orvix_lib::shell::linux_gtk
