// The frame on X11: an override-redirect window covering the monitor and shaped to the
// stroke's ring, so that nothing but the frame reaches the screen, whether a compositor
// blends the window or the server shows its pixels as they are. Without a window manager
// nothing keeps it above the windows mapped later, so it raises itself over them.
//
// The window and paint calls used here are GDK 3's older API, which still does exactly
// what the overlay needs without GTK.
#define GDK_DISABLE_DEPRECATION_WARNINGS

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <vector>

#include "x11_window.h"

#include "frame_stroke.h"
#include "geometry.h"
#include "messages.h"

namespace
{

// The first X error of the requests made while the paint or the creation runs: its code
// is the cause (a BadAlloc, say); the errors that follow are its consequences, and GDK's
// own trap, last in, reports the last one.
struct FirstError {
    unsigned long first_request;
    int code;
    XErrorHandler gdk_handler;
};
FirstError *first_error = nullptr;

int note_x_error(Display *display, XErrorEvent *error)
{
    if (error->serial >= first_error->first_request && first_error->code == 0)
        first_error->code = error->error_code;
    // GDK's handler still gets every error, for the traps it sets itself and for ours.
    return first_error->gdk_handler(display, error);
}

// Runs `work` with X errors trapped, so that an error is one line on standard error
// instead of the end of the run. Says whether no error happened.
template <typename Work> bool without_x_errors(const char *doing, Work work)
{
    GdkDisplay *gdk_display = gdk_display_get_default();
    Display *display = gdk_x11_display_get_xdisplay(gdk_display);
    gdk_x11_display_error_trap_push(gdk_display);
    FirstError noted{NextRequest(display), 0, XSetErrorHandler(note_x_error)};
    first_error = &noted;
    work();
    XSync(display, False);
    XSetErrorHandler(noted.gdk_handler);
    first_error = nullptr;
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    if (noted.code != 0)
        say("error: X error %d while %s", noted.code, doing);
    return noted.code == 0;
}

// Compositors draw a shadow around every window unless told otherwise; around a
// monitor-sized window it falls on the neighbouring monitor.
void refuse_shadow(GdkWindow *window)
{
    const Atom shadow =
        gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(window), "_COMPTON_SHADOW");
    const long none = 0;
    XChangeProperty(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), shadow, XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(&none), 1);
}

// GDK's event handler while the window exists: every expose repaints the whole frame.
void handle_event(GdkEvent *event, gpointer data)
{
    if (gdk_event_get_event_type(event) == GDK_EXPOSE)
        static_cast<X11Window *>(data)->draw_frame();
}

// The other clients' windows are unknown to GDK, so their stacking reaches the frame
// through a filter of its own, ahead of GDK's translation.
GdkFilterReturn watch_stacking(GdkXEvent *xevent, GdkEvent *, gpointer data)
{
    static_cast<X11Window *>(data)->notice_stacking(*static_cast<XEvent *>(xevent));
    return GDK_FILTER_CONTINUE;
}

gboolean run_restack(gpointer data)
{
    static_cast<X11Window *>(data)->restack();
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

X11Window::~X11Window()
{
    if (window == nullptr)
        return;
    if (pending_restack != 0)
        g_source_remove(pending_restack);
    gdk_window_remove_filter(nullptr, watch_stacking, this);
    gdk_event_handler_set(nullptr, nullptr, nullptr);
    gdk_window_destroy(window);
    // Nothing may read the display after this, so the destruction must be sent now or
    // the frame would stay on screen while the process lives on.
    gdk_display_flush(gdk_display_get_default());
}

bool X11Window::create()
{
    GdkWindowAttr attributes{};
    attributes.event_mask = GDK_EXPOSURE_MASK;
    attributes.x = placement.geometry.x;
    attributes.y = placement.geometry.y;
    attributes.width = placement.geometry.width;
    attributes.height = placement.geometry.height;
    attributes.wclass = GDK_INPUT_OUTPUT;
    attributes.visual = visual;
    attributes.window_type = GDK_WINDOW_TEMP; // override-redirect: no window manager frame
    GdkWindow *root = gdk_get_default_root_window();
    GdkWindow *created = nullptr;
    const bool ok = without_x_errors("creating the window", [&] {
        created = gdk_window_new(root, &attributes, GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL);
        gdk_window_set_opaque_region(created, nullptr);
        gdk_window_set_keep_above(created, TRUE);
        gdk_window_set_decorations(created, static_cast<GdkWMDecoration>(0));
        // With no children the input shape is empty: the pointer reaches the windows below.
        gdk_window_set_child_input_shapes(created);
        gdk_window_set_accept_focus(created, FALSE);
        refuse_shadow(created);
        watch_root_children(GDK_WINDOW_XDISPLAY(root), GDK_WINDOW_XID(root));
    });
    if (!ok) {
        gdk_window_destroy(created);
        return false;
    }
    window = created;
    gdk_event_handler_set(handle_event, this, nullptr);
    gdk_window_add_filter(nullptr, watch_stacking, this);
    return true;
}

void X11Window::show(const Frame &shown_frame, const Monitor &where)
{
    const bool existed = window != nullptr;
    const bool moved = !(where.geometry == placement.geometry);
    frame = shown_frame;
    placement = where;
    if (!existed && !create())
        return;
    if (existed && moved)
        gdk_window_move_resize(window, where.geometry.x, where.geometry.y, where.geometry.width,
                               where.geometry.height);
    shape_to_ring();
    gdk_window_show(window);
    shown = true;
    if (!startup_completed) {
        gdk_notify_startup_complete();
        startup_completed = true;
    }
    // A new window is painted on its first expose; one already shown has its frame
    // elsewhere now, or may be hidden under a window mapped since.
    if (existed)
        draw_frame();
}

void X11Window::hide()
{
    if (window == nullptr)
        return;
    gdk_window_hide(window);
    shown = false;
    gdk_display_flush(gdk_display_get_default());
}

// A window manager keeps the override-redirect frame above the windows it manages, or
// leaves it where the server puts it: under every window mapped later. Any change of the
// stacking of the root's children but the frame's own calls for a look, once the burst
// of events has been taken in.
void X11Window::notice_stacking(const XEvent &event)
{
    if (!shown || pending_restack != 0)
        return;
    const Window root = GDK_WINDOW_XID(gdk_get_default_root_window());
    const Window own = GDK_WINDOW_XID(window);
    bool changed = false;
    if (event.type == MapNotify)
        changed = event.xmap.event == root && event.xmap.window != own;
    else if (event.type == ConfigureNotify)
        changed = event.xconfigure.event == root && event.xconfigure.window != own &&
                  event.xconfigure.window != root;
    else if (event.type == CirculateNotify)
        changed = event.xcirculate.event == root && event.xcirculate.window != own;
    if (changed)
        pending_restack = g_idle_add(run_restack, this);
}

void X11Window::restack()
{
    pending_restack = 0;
    if (!shown || !hidden_by_application())
        return;
    gdk_window_raise(window);
    gdk_display_flush(gdk_window_get_display(window));
}

// Whether an application's window lies above the frame over the ring's bounds: with a
// window manager that keeps the frame on top there is none, and nothing is restacked.
bool X11Window::hidden_by_application() const
{
    Display *display = GDK_WINDOW_XDISPLAY(window);
    const Window own = GDK_WINDOW_XID(window);
    PixelRect box = ring_bounds();
    box.x += static_cast<int64_t>(placement.geometry.x) * placement.area_units;
    box.y += static_cast<int64_t>(placement.geometry.y) * placement.area_units;
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    bool hidden = false;
    // The windows looked at may vanish meanwhile; that is no error.
    GdkDisplay *gdk_display = gdk_window_get_display(window);
    gdk_x11_display_error_trap_push(gdk_display);
    if (XQueryTree(display, GDK_WINDOW_XID(gdk_get_default_root_window()), &root, &parent,
                   &children, &count)) {
        bool above = false; // the children come bottom to top
        for (unsigned int i = 0; i < count && !hidden; ++i) {
            XWindowAttributes attributes;
            if (above && XGetWindowAttributes(display, children[i], &attributes))
                hidden = attributes.map_state == IsViewable && attributes.c_class == InputOutput &&
                         overlaps(attributes, box) &&
                         holds_application(display, children[i], attributes);
            above = above || children[i] == own;
        }
    }
    if (children != nullptr)
        XFree(children);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return hidden;
}

// Only the pixels the stroke touches belong to the window; the server shows nothing of
// it elsewhere, whether a compositor blends it or not.
void X11Window::shape_to_ring()
{
    const int32_t scale = placement.area_units;
    const FramePath path = frame_path(frame.rect, placement.geometry, scale, frame.line_width);
    const int64_t device_width = static_cast<int64_t>(placement.geometry.width) * scale;
    const int64_t device_height = static_cast<int64_t>(placement.geometry.height) * scale;
    ring = frame_ring(path, frame.line_width, scale, device_width, device_height);
    std::vector<XRectangle> bands;
    // The window's device size is within X's 16-bit coordinates, and the bands within it.
    for (const PixelRect &band : ring)
        bands.push_back({static_cast<short>(band.x), static_cast<short>(band.y),
                         static_cast<unsigned short>(band.width),
                         static_cast<unsigned short>(band.height)});
    XShapeCombineRectangles(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), ShapeBounding, 0,
                            0, bands.data(), static_cast<int>(bands.size()), ShapeSet, Unsorted);
}

// The smallest block of device pixels that holds the ring.
PixelRect X11Window::ring_bounds() const
{
    if (ring.empty())
        return {0, 0, 0, 0};
    int64_t left = ring[0].x, top = ring[0].y;
    int64_t right = left + ring[0].width, bottom = top + ring[0].height;
    for (const PixelRect &band : ring) {
        left = std::min(left, band.x);
        top = std::min(top, band.y);
        right = std::max(right, band.x + band.width);
        bottom = std::max(bottom, band.y + band.height);
    }
    return {left, top, right - left, bottom - top};
}

// The ring in the window's logical pixels, each band widened to whole logical pixels:
// the part of the window there is to paint. Null where no region could be made.
cairo_region_t *X11Window::ring_region() const
{
    cairo_region_t *region = cairo_region_create();
    const int64_t scale = placement.area_units;
    for (const PixelRect &band : ring) {
        const int64_t left = band.x / scale;
        const int64_t top = band.y / scale;
        const int64_t right = (band.x + band.width + scale - 1) / scale;
        const int64_t bottom = (band.y + band.height + scale - 1) / scale;
        const cairo_rectangle_int_t logical{static_cast<int>(left), static_cast<int>(top),
                                            static_cast<int>(right - left),
                                            static_cast<int>(bottom - top)};
        cairo_region_union_rectangle(region, &logical);
    }
    if (cairo_region_status(region) == CAIRO_STATUS_SUCCESS)
        return region;
    cairo_region_destroy(region);
    return nullptr;
}

// Paints the ring and nothing else: the server's buffer for the paint is the size of the
// ring's bounds, not of the monitor.
void X11Window::draw_frame()
{
    cairo_region_t *region = ring_region();
    if (region == nullptr) {
        say("error: no region to draw in");
        return;
    }
    const bool painted = without_x_errors("painting", [&] {
        gdk_window_begin_paint_region(window, region);
        cairo_t *cr = gdk_cairo_create(window);
        stroke_frame(cr, frame, placement);
        gdk_window_end_paint(window);
        cairo_destroy(cr);
        // Showing again also raises the window above anything mapped since.
        gdk_window_show(window);
    });
    cairo_region_destroy(region);
    // The trap's sync has had the server take the paint.
    if (painted)
        events.frame_shown();
}
