// The frame on X11: an override-redirect window covering the monitor, transparent where
// the compositor blends it, and shaped to the stroke's ring, so that without a compositor
// nothing but the frame reaches the screen either.
//
// The window and paint calls used here are GDK 3's older API, which still does exactly
// what the overlay needs without GTK.
#define GDK_DISABLE_DEPRECATION_WARNINGS

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <vector>

#include "x11_window.h"

#include "frame_stroke.h"
#include "geometry.h"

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
        std::fprintf(stderr, "%s: error: X error %d while %s\n", program_name, noted.code, doing);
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

} // namespace

X11Window::~X11Window()
{
    if (window == nullptr)
        return;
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
    GdkWindow *created = nullptr;
    const bool ok = without_x_errors("creating the window", [&] {
        created = gdk_window_new(gdk_get_default_root_window(), &attributes,
                                 GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL);
        gdk_window_set_opaque_region(created, nullptr);
        gdk_window_set_keep_above(created, TRUE);
        gdk_window_set_decorations(created, static_cast<GdkWMDecoration>(0));
        // With no children the input shape is empty: the pointer reaches the windows below.
        gdk_window_set_child_input_shapes(created);
        gdk_window_set_accept_focus(created, FALSE);
        refuse_shadow(created);
    });
    if (!ok) {
        gdk_window_destroy(created);
        return false;
    }
    window = created;
    gdk_event_handler_set(handle_event, this, nullptr);
    return true;
}

void X11Window::show_on(const Monitor &where)
{
    const bool existed = window != nullptr;
    const bool moved = !(where == placement);
    placement = where;
    if (!existed && !create())
        return;
    if (existed && moved)
        gdk_window_move_resize(window, where.geometry.x, where.geometry.y, where.geometry.width,
                               where.geometry.height);
    shape_to_ring();
    gdk_window_show(window);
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
    gdk_display_flush(gdk_display_get_default());
}

// Only the pixels the stroke touches belong to the window; the server shows nothing of
// it elsewhere, whether a compositor blends it or not.
void X11Window::shape_to_ring()
{
    const int32_t scale = placement.area_scale;
    const FramePath path = frame_path(frame.rect, placement.geometry, scale, frame.line_width);
    std::vector<XRectangle> bands;
    // The window's device size is within X's 16-bit coordinates, and the bands within it.
    for (const PixelRect &band :
         frame_ring(path, frame.line_width, scale, int64_t{placement.geometry.width} * scale,
                    int64_t{placement.geometry.height} * scale))
        bands.push_back({static_cast<short>(band.x), static_cast<short>(band.y),
                         static_cast<unsigned short>(band.width),
                         static_cast<unsigned short>(band.height)});
    XShapeCombineRectangles(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), ShapeBounding, 0,
                            0, bands.data(), static_cast<int>(bands.size()), ShapeSet, Unsorted);
}

void X11Window::draw_frame()
{
    const cairo_rectangle_int_t whole_window{0, 0, placement.geometry.width,
                                             placement.geometry.height};
    cairo_region_t *region = cairo_region_create_rectangle(&whole_window);
    if (region == nullptr || cairo_region_status(region) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "%s: error: no region to draw in\n", program_name);
        cairo_region_destroy(region);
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
