/*
 * Finds top-level windows by title on an X display and asks them to close. Both public functions
 * open a connection of their own, which ends with the call, and share one search through the root
 * window's children.
 */
#include "support/x_windows.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace orvix_test {

namespace {

using DisplayPtr = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// The deleter closes the connection on every way out, exceptions included; an unreachable display
// throws.
DisplayPtr open_display(const std::string& name) {
    DisplayPtr display(XOpenDisplay(name.c_str()), XCloseDisplay);
    if (!display) throw std::runtime_error("cannot open the X display " + name);
    return display;
}

// The shown children of the root window (each program's top-level windows, with no window manager
// to reparent them) whose name is `title`.
std::vector<Window> shown_windows(Display* display, const std::string& title) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        // A window that is unmapped, or whose attributes cannot be read, is skipped.
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (title == name) found.push_back(children[i]);
            // Xlib allocates the name, so it is freed here, whether or not it matched.
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

bool close_window(const std::string& display_name, const std::string& title) {
    const auto display = open_display(display_name);
    const auto windows = shown_windows(display.get(), title);
    for (const Window window : windows) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
        // Format 32 makes the server read the data as longs: the protocol atom in l[0], the time
        // in l[1].
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display.get(), window, False, NoEventMask, &event);
    }
    // XSendEvent only queues the message. XSync sends it and waits until the server has handled
    // it, but not until the program has reacted.
    XSync(display.get(), False);
    return !windows.empty();
}

bool shows_window(const std::string& display_name, const std::string& title) {
    const auto display = open_display(display_name);
    return !shown_windows(display.get(), title).empty();
}

}  // namespace orvix_test
