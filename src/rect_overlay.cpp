// The screen/monitor queries and the begin/end paint calls used here are GDK 3's
// older API, which still does exactly what the overlay needs without GTK.
#define GDK_DISABLE_DEPRECATION_WARNINGS

#include "rect_overlay.h"

#include <cmath>
#include <cstdio>

#include "geometry.h"

RectOverlay::RectOverlay(const Rect &rect, const Rgba &color, double width)
    : rect(rect), color(color), line_width(static_cast<uint32_t>(std::fabs(width))), monitor{},
      scale(1), window(nullptr), loop(nullptr)
{
    // The overlay never draws with OpenGL, yet the first GDK client of an X server would
    // load the system's GL driver just to rank the visuals: tens of megabytes and
    // milliseconds before the frame shows. A GDK_GL setting of the user's own is kept.
    g_setenv("GDK_GL", "disable", FALSE);
    // GDK sees none of the program's arguments and opens the display from the environment.
    if (gdk_init_check(nullptr, nullptr))
        setup_window();
    else
        std::fprintf(stderr, "%s: failed gdk_init_check\n", program_name);

    loop = g_main_loop_new(nullptr, TRUE);
    g_main_loop_run(loop);

    if (window != nullptr) {
        gdk_window_destroy(window);
        window = nullptr;
        // Nothing reads the display after this, so the destruction must be sent now or
        // the frame would stay on screen while the process lives on.
        gdk_display_flush(gdk_display_get_default());
    }
    g_main_loop_unref(loop);
    loop = nullptr;
}

RectOverlay::~RectOverlay()
{
    // The window and the loop were released when construction ended. Nothing runs the
    // default main context once the overlay has been deleted, so this is never dispatched.
    g_idle_add(quit_loop, this);
}

gboolean quit_loop(gpointer data)
{
    auto *overlay = static_cast<RectOverlay *>(data);
    if (overlay->loop != nullptr)
        g_main_loop_quit(overlay->loop);
    return G_SOURCE_REMOVE;
}

bool RectOverlay::select_monitor(GdkScreen *screen)
{
    const DevicePoint centre = area_centre(rect);
    const int count = gdk_screen_get_n_monitors(screen);
    for (int i = 0; i < count; ++i) {
        gdk_screen_get_monitor_geometry(screen, i, &monitor);
        scale = gdk_screen_get_monitor_scale_factor(screen, i);
        if (monitor_holds(monitor, scale, centre))
            return true;
    }
    return false;
}

void RectOverlay::setup_window()
{
    GdkScreen *screen = gdk_screen_get_default();
    if (!select_monitor(screen)) {
        std::fprintf(stderr, "%s: could not identify monitor\n", program_name);
        return;
    }
    GdkVisual *visual = gdk_screen_get_rgba_visual(screen);
    if (visual == nullptr) {
        std::fprintf(stderr, "%s: alpha not supported\n", program_name);
        return;
    }
    if (!gdk_screen_is_composited(screen)) {
        std::fprintf(stderr, "%s: screen is not composited\n", program_name);
        return;
    }

    GdkWindowAttr attributes{};
    attributes.event_mask = GDK_EXPOSURE_MASK;
    attributes.x = monitor.x;
    attributes.y = monitor.y;
    attributes.width = monitor.width;
    attributes.height = monitor.height;
    attributes.wclass = GDK_INPUT_OUTPUT;
    attributes.visual = visual;
    attributes.window_type = GDK_WINDOW_TEMP; // override-redirect: no window manager frame
    window = gdk_window_new(gdk_get_default_root_window(), &attributes,
                            GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL);

    gdk_window_set_opaque_region(window, nullptr);
    gdk_window_set_keep_above(window, TRUE);
    gdk_event_handler_set(handle_event, this, nullptr);
    gdk_window_set_decorations(window, static_cast<GdkWMDecoration>(0));
    // With no children the input shape is empty, so the pointer reaches the windows below.
    gdk_window_set_child_input_shapes(window);
    gdk_window_set_accept_focus(window, FALSE);
    gdk_window_show(window);
    gdk_notify_startup_complete();
}

void handle_event(GdkEvent *event, gpointer data)
{
    // Whatever part was exposed, the whole window is repainted.
    if (gdk_event_get_event_type(event) == GDK_EXPOSE)
        static_cast<RectOverlay *>(data)->draw_frame();
}

void RectOverlay::draw_frame()
{
    const cairo_rectangle_int_t whole_window{0, 0, monitor.width, monitor.height};
    cairo_region_t *region = cairo_region_create_rectangle(&whole_window);
    if (region == nullptr || cairo_region_status(region) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "%s: error: no region to draw in\n", program_name);
        cairo_region_destroy(region);
        return;
    }
    gdk_window_begin_paint_region(window, region);
    cairo_t *cr = gdk_cairo_create(window);

    const FramePath path = frame_path(rect, monitor, scale, line_width);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_rectangle(cr, static_cast<double>(path.x), static_cast<double>(path.y),
                    static_cast<double>(path.width), static_cast<double>(path.height));
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_line_width(cr, static_cast<double>(line_width));
    cairo_stroke(cr);

    gdk_window_end_paint(window);
    cairo_destroy(cr);
    cairo_region_destroy(region);
    // Showing again also raises the window above anything mapped since.
    gdk_window_show(window);
}
