// The stacking watcher of the frame's band windows on X11.
#include "x11_stacking.h"

#include <gdk/gdkx.h>

#include <algorithm>

namespace
{

// The other clients' windows are unknown to GDK, so their stacking reaches the frame
// through a filter of its own, ahead of GDK's translation.
GdkFilterReturn watch_root(GdkXEvent *xevent, GdkEvent *, gpointer stacking)
{
    static_cast<X11Stacking *>(stacking)->notice(*static_cast<XEvent *>(xevent));
    return GDK_FILTER_CONTINUE;
}

gboolean run_look(gpointer stacking)
{
    static_cast<X11Stacking *>(stacking)->look();
    return G_SOURCE_REMOVE;
}

// Adds the mapping and restacking of the root's children to what this client hears of
// the root, keeping what GDK has selected there.
void watch_root_children(Display *display, Window root)
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, root, &attributes))
        XSelectInput(display, root, attributes.your_event_mask | SubstructureNotifyMask);
}

bool overlaps(const XWindowAttributes &window, const PixelRect &box)
{
    return window.x < box.x + box.width && box.x < window.x + window.width &&
           window.y < box.y + box.height && box.y < window.y + window.height;
}

// Whether a top-level window is an application's: not override-redirect, or a window
// manager's frame that is (as i3's are) around a window the manager has taken in, which
// carries WM_STATE. Menus, tooltips and other frames are neither, so that two frames
// never take turns on top and a menu stays over the frame.
bool holds_application(Display *display, Window top, const XWindowAttributes &attributes)
{
    if (!attributes.override_redirect)
        return true;
    const Atom wm_state = gdk_x11_get_xatom_by_name("WM_STATE");
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    bool managed = false;
    if (XQueryTree(display, top, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !managed; ++i) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long left = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(display, children[i], wm_state, 0, 0, False, AnyPropertyType,
                                   &type, &format, &items, &left, &data) == Success)
                managed = type != None;
            if (data != nullptr)
                XFree(data);
        }
    }
    if (children != nullptr)
        XFree(children);
    return managed;
}

} // namespace

X11Stacking::X11Stacking(const std::vector<std::unique_ptr<X11Band>> &bands)
    : bands(bands), display(gdk_x11_get_default_xdisplay()),
      root(gdk_x11_get_default_root_xwindow())
{
    watch_root_children(display, root);
    gdk_window_add_filter(nullptr, watch_root, this);
}

X11Stacking::~X11Stacking()
{
    if (pending_look != 0)
        g_source_remove(pending_look);
    gdk_window_remove_filter(nullptr, watch_root, this);
}

void X11Stacking::watch(bool now_shown)
{
    shown = now_shown;
}

bool X11Stacking::own(Window window) const
{
    return std::any_of(bands.begin(), bands.end(),
                       [window](const auto &band) { return band->xid() == window; });
}

void X11Stacking::notice(const XEvent &event)
{
    if (!shown || pending_look != 0)
        return;
    bool changed = false;
    if (event.type == MapNotify)
        changed = event.xmap.event == root && !own(event.xmap.window);
    else if (event.type == ConfigureNotify)
        changed = event.xconfigure.event == root && !own(event.xconfigure.window) &&
                  event.xconfigure.window != root;
    else if (event.type == CirculateNotify)
        changed = event.xcirculate.event == root && !own(event.xcirculate.window);
    if (changed)
        pending_look = g_idle_add(run_look, this);
}

void X11Stacking::look()
{
    pending_look = 0;
    if (!shown || !hidden_by_application())
        return;
    raise();
    XFlush(display);
}

void X11Stacking::raise() const
{
    if (bands.empty())
        return;
    std::vector<Window> order;
    for (const auto &band : bands)
        order.push_back(band->xid());
    XRaiseWindow(display, order[0]);
    XRestackWindows(display, order.data(), static_cast<int>(order.size()));
}

// Whether an application's window lies above a band and over it: with a window manager
// that keeps the frame on top there is none, and nothing is restacked.
bool X11Stacking::hidden_by_application() const
{
    Window unused_root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    bool hidden = false;
    // The windows looked at may vanish meanwhile; that is no error.
    GdkDisplay *gdk_display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk_display);
    if (XQueryTree(display, root, &unused_root, &parent, &children, &count)) {
        std::vector<PixelRect> below; // the bands met so far; the children come bottom to top
        for (unsigned int i = 0; i < count && !hidden; ++i) {
            const auto band = std::find_if(bands.begin(), bands.end(),
                                           [&](const auto &b) { return b->xid() == children[i]; });
            if (band != bands.end()) {
                below.push_back((*band)->on_screen());
                continue;
            }
            XWindowAttributes attributes;
            if (below.empty() || !XGetWindowAttributes(display, children[i], &attributes) ||
                attributes.map_state != IsViewable || attributes.c_class != InputOutput)
                continue;
            const bool over = std::any_of(below.begin(), below.end(), [&](const PixelRect &box) {
                return overlaps(attributes, box);
            });
            hidden = over && holds_application(display, children[i], attributes);
        }
    }
    if (children != nullptr)
        XFree(children);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return hidden;
}
