// The stacking watcher of the frame's band windows on X11.
#include "x11_stacking.h"

#include "x11_top_levels.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <string>

namespace
{

// How long the stacking must have been still before the frame looks at it.
constexpr guint settle_ms = 200;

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

// Adds the mapping and restacking of the root's children, and the changes of its
// properties (the window manager's list of its windows in their order), to what this
// client hears of the root, keeping what GDK has selected there.
void watch_root_children(Display *display, Window root)
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, root, &attributes))
        XSelectInput(display, root,
                     attributes.your_event_mask | SubstructureNotifyMask | PropertyChangeMask);
}

bool overlaps(const XWindowAttributes &window, const PixelRect &box)
{
    return window.x < box.x + box.width && box.x < window.x + window.width &&
           window.y < box.y + box.height && box.y < window.y + window.height;
}

} // namespace

X11Stacking::X11Stacking(const std::vector<std::unique_ptr<X11Band>> &bands)
    : bands(bands), display(gdk_x11_get_default_xdisplay()),
      root(gdk_x11_get_default_root_xwindow()),
      client_stacking(gdk_x11_get_xatom_by_name("_NET_CLIENT_LIST_STACKING"))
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
    if (!shown)
        return;
    Window changed = None;
    if (event.type == MapNotify && event.xmap.event == root)
        changed = event.xmap.window;
    else if (event.type == ConfigureNotify && event.xconfigure.event == root)
        changed = event.xconfigure.window;
    else if (event.type == CirculateNotify && event.xcirculate.event == root)
        changed = event.xcirculate.window;
    else if (event.type == PropertyNotify && event.xproperty.window == root &&
             event.xproperty.atom == client_stacking)
        changed = root; // the window manager's list of its windows
    if (changed == None || own(changed))
        return;
    if (std::find(changed_windows.begin(), changed_windows.end(), changed) == changed_windows.end())
        changed_windows.push_back(changed);
    // A window manager that keeps the frame above takes a moment to do so: it maps a window
    // and restacks it in requests of its own, which a look at once could come between. So
    // the look waits until the stacking has been still for a moment.
    if (pending_look != 0)
        g_source_remove(pending_look);
    pending_look = g_timeout_add(settle_ms, run_look, this);
}

void X11Stacking::look()
{
    pending_look = 0;
    const std::vector<Window> changed = std::move(changed_windows);
    changed_windows.clear();
    if (!shown)
        return;
    if (manager_named("Enlightenment")) {
        const bool managed = std::any_of(changed.begin(), changed.end(),
                                         [this](Window w) { return holds_application(w); });
        // Its compositor may have put a window it manages over the bands whatever the
        // server's stack says, and takes the bands up again only from a restack that
        // moves them: they change places among themselves, which nobody sees, as they
        // never overlap. Only its own windows' changes call for it, so that two frames
        // never restack each other in turn.
        if (managed) {
            reversed = !reversed;
            raise();
        }
    } else if (covered(Covering::application)) {
        raise();
    }
    XFlush(display);
}

// Whether a window of the screen is an application's, or the window manager's list of them.
bool X11Stacking::holds_application(Window window) const
{
    if (window == root)
        return true;
    GdkDisplay *gdk_display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk_display);
    XWindowAttributes attributes;
    const bool held = XGetWindowAttributes(display, window, &attributes) &&
                      top_level_holds_application(display, window, attributes);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return held;
}

// Whether the window manager is the one of that name.
bool X11Stacking::manager_named(const char *name) const
{
    GdkDisplay *gdk_display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk_display);
    const std::string own_name = window_manager_name(display, root);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return own_name == name;
}

// The highest window on the screen that can be seen and is neither a band of this frame
// nor one of the windows the frame leaves above it (menus, tooltips, other frames: drawn,
// override-redirect, holding no application). enlightenment's own markers of its layers
// are the highest, and its compositor stacks a window named above one in that layer.
Window X11Stacking::highest_other() const
{
    Window unused_root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    Window highest = None;
    if (XQueryTree(display, root, &unused_root, &parent, &children, &count)) {
        for (unsigned int i = count; i-- > 0 && highest == None;) {
            XWindowAttributes attributes;
            if (own(children[i]) || !XGetWindowAttributes(display, children[i], &attributes) ||
                attributes.map_state != IsViewable)
                continue;
            const bool left_above = attributes.override_redirect &&
                                    attributes.c_class == InputOutput &&
                                    !top_level_holds_application(display, children[i], attributes);
            if (!left_above)
                highest = children[i];
        }
    }
    if (children != nullptr)
        XFree(children);
    return highest;
}

// Each band goes directly above a sibling named in the request, the lowest band above the
// highest other window, on enlightenment, whose compositor stacks an override-redirect
// window by the sibling a restack names, not by the server's stack: a plain raise names
// the band below, which would leave the frame in its place there, under later windows.
// Elsewhere the first band is raised and the others stacked below it.
void X11Stacking::raise() const
{
    GdkDisplay *gdk_display = gdk_display_get_default();
    // The sibling may vanish meanwhile; that is no error.
    gdk_x11_display_error_trap_push(gdk_display);
    std::vector<Window> order; // top to bottom
    for (const auto &band : bands)
        order.push_back(band->xid());
    if (reversed)
        std::reverse(order.begin(), order.end());
    if (!manager_named("Enlightenment")) {
        if (!order.empty())
            XRaiseWindow(display, order[0]);
        XRestackWindows(display, order.data(), static_cast<int>(order.size()));
    } else {
        Window below = highest_other();
        for (auto band = order.rbegin(); band != order.rend(); ++band) {
            XWindowChanges changes{};
            changes.sibling = below;
            changes.stack_mode = Above;
            const unsigned mask = below == None ? CWStackMode : CWStackMode | CWSibling;
            XConfigureWindow(display, *band, mask, &changes);
            below = *band;
        }
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

// Raises the bands where another window lies over one of them (a menu or another frame
// mapped since, over which a paint brings the frame back); elsewhere nothing moves, so that
// a window manager that keeps the frame above sees no restacking. On enlightenment the
// server's stack says nothing of what its compositor shows, so the bands are raised.
void X11Stacking::raise_if_covered() const
{
    if (manager_named("Enlightenment") || covered(Covering::any_window))
        raise();
}

// Whether a window lies above a band and over it (an application's only, or any): with a
// window manager that keeps the frame on top there is none, and nothing is restacked.
bool X11Stacking::covered(Covering by) const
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
            hidden = over && (by == Covering::any_window ||
                              top_level_holds_application(display, children[i], attributes));
        }
    }
    if (children != nullptr)
        XFree(children);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return hidden;
}
