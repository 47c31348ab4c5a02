// A band window of the frame on X11, made with GDK 3's older window and paint API, which
// still does exactly what the overlay needs without GTK.
#define GDK_DISABLE_DEPRECATION_WARNINGS

#include "x11_band.h"

#include <X11/Xatom.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>

#include "frame_stroke.h"
#include "x11_errors.h"

namespace
{

// The block's logical pixels on the screen; the block lies on whole logical pixels.
GdkRectangle logical_geometry(const BandPlace &place)
{
    const int64_t scale = place.monitor.area_units;
    return {static_cast<int>(place.monitor.geometry.x + place.block.x / scale),
            static_cast<int>(place.monitor.geometry.y + place.block.y / scale),
            static_cast<int>(place.block.width / scale),
            static_cast<int>(place.block.height / scale)};
}

// Compositors draw a shadow around every window unless told otherwise; around a band it
// would fall across the area.
void refuse_shadow(GdkWindow *window)
{
    const Atom shadow =
        gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(window), "_COMPTON_SHADOW");
    const long none = 0;
    XChangeProperty(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), shadow, XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(&none), 1);
}

// GDK offers every top-level window to window managers for frame sync: a counter that the
// client makes odd while it draws a frame, which a compositor waits on before it moves the
// window's picture. The bands are painted outside GDK's frame clock, which may leave the
// counter odd for good, and mutter then keeps showing a band where it was, whatever moves
// it. So the bands offer no counter, and are moved as soon as the server moves them.
void refuse_frame_sync(GdkWindow *window)
{
    Display *display = GDK_WINDOW_XDISPLAY(window);
    const Window xid = GDK_WINDOW_XID(window);
    GdkDisplay *gdk_display = gdk_window_get_display(window);
    XDeleteProperty(
        display, xid,
        gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_WM_SYNC_REQUEST_COUNTER"));
    const Atom sync_request =
        gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_WM_SYNC_REQUEST");
    Atom *protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(display, xid, &protocols, &count) == 0)
        return;
    std::vector<Atom> kept;
    for (int i = 0; i < count; ++i)
        if (protocols[i] != sync_request)
            kept.push_back(protocols[i]);
    XFree(protocols);
    XSetWMProtocols(display, xid, kept.data(), static_cast<int>(kept.size()));
}

} // namespace

std::unique_ptr<X11Band> X11Band::create(GdkVisual *visual, const BandPlace &place)
{
    const GdkRectangle geometry = logical_geometry(place);
    GdkWindowAttr attributes{};
    attributes.event_mask = GDK_EXPOSURE_MASK;
    attributes.x = geometry.x;
    attributes.y = geometry.y;
    attributes.width = geometry.width;
    attributes.height = geometry.height;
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
        refuse_frame_sync(created);
    });
    if (!ok) {
        gdk_window_destroy(created);
        return nullptr;
    }
    std::unique_ptr<X11Band> band(new X11Band(created, place));
    band->shape();
    return band;
}

X11Band::~X11Band()
{
    gdk_window_destroy(window_);
}

Window X11Band::xid() const
{
    return GDK_WINDOW_XID(window_);
}

PixelRect X11Band::on_screen() const
{
    const int64_t scale = place_.monitor.area_units;
    return {place_.block.x + int64_t{place_.monitor.geometry.x} * scale,
            place_.block.y + int64_t{place_.monitor.geometry.y} * scale, place_.block.width,
            place_.block.height};
}

void X11Band::move(const BandPlace &place)
{
    const GdkRectangle was = logical_geometry(place_);
    const GdkRectangle now = logical_geometry(place);
    place_ = place;
    painted = false;
    if (was.x != now.x || was.y != now.y || was.width != now.width || was.height != now.height)
        gdk_window_move_resize(window_, now.x, now.y, now.width, now.height);
    shape();
}

// Where no compositor blends the window, the server shows its pixels as they are: only the
// ring's own pixels belong to it, and where the block reaches past them onto whole logical
// pixels the server shows nothing of it. Where one blends it, the pixels past the ring are
// clear and the band keeps its whole block: a compositor that maps the screen's pixels
// onto logical ones (mutter's native scaling for Xwayland) would round a shape's edge off
// the grid of logical pixels onto it, and take a column of the stroke away with it.
void X11Band::shape() const
{
    Display *display = GDK_WINDOW_XDISPLAY(window_);
    if (gdk_screen_is_composited(gdk_window_get_screen(window_))) {
        XShapeCombineMask(display, GDK_WINDOW_XID(window_), ShapeBounding, 0, 0, None, ShapeSet);
        return;
    }
    std::vector<XRectangle> rectangles;
    // A band lies within its monitor, whose device size fits X's 16-bit coordinates.
    for (const PixelRect &part : place_.visible)
        rectangles.push_back({static_cast<short>(part.x), static_cast<short>(part.y),
                              static_cast<unsigned short>(part.width),
                              static_cast<unsigned short>(part.height)});
    XShapeCombineRectangles(display, GDK_WINDOW_XID(window_), ShapeBounding, 0, 0,
                            rectangles.data(), static_cast<int>(rectangles.size()), ShapeSet,
                            Unsorted);
}

// The stroke's origin is the monitor's corner: the context is moved by the band's place
// on it, in whole logical pixels, so the band's pixels are exactly those of the frame
// stroked over the whole monitor.
bool X11Band::paint(const Frame &frame)
{
    const GdkRectangle geometry = logical_geometry(place_);
    const cairo_rectangle_int_t whole{0, 0, geometry.width, geometry.height};
    cairo_region_t *region = cairo_region_create_rectangle(&whole);
    if (cairo_region_status(region) != CAIRO_STATUS_SUCCESS) {
        cairo_region_destroy(region);
        return false;
    }
    gdk_window_begin_paint_region(window_, region);
    cairo_t *cr = gdk_cairo_create(window_);
    const int64_t scale = place_.monitor.area_units;
    const int64_t logical_x = place_.block.x / scale; // exact: the block is on the grid
    const int64_t logical_y = place_.block.y / scale;
    cairo_translate(cr, -static_cast<double>(logical_x), -static_cast<double>(logical_y));
    stroke_frame(cr, frame, place_.monitor);
    gdk_window_end_paint(window_);
    cairo_destroy(cr);
    cairo_region_destroy(region);
    painted = true;
    return true;
}
