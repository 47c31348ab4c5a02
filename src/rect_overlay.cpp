// The screen and monitor queries used here are GDK 3's older API, which still does
// exactly what the overlay needs without GTK.
#define GDK_DISABLE_DEPRECATION_WARNINGS

#include "rect_overlay.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "display_choice.h"
#include "frame_surface.h"
#include "geometry.h"

RectOverlay::RectOverlay(const Rect &rect, const Rgba &color, double width)
    : rect(rect), color(color), line_width(static_cast<uint32_t>(std::fabs(width))), monitor{},
      scale(1), monitor_index(-1), layer_shell(false), last_report(nullptr), pending_setup(0),
      loop(nullptr)
{
    // The overlay never draws with OpenGL, yet the first GDK client of an X server would
    // load the system's GL driver just to rank the visuals: tens of megabytes and
    // milliseconds before the frame shows. A GDK_GL setting of the user's own is kept.
    g_setenv("GDK_GL", "disable", FALSE);
    // GDK sees none of the program's arguments and opens the display from the environment.
    Backend backend = Backend::x11;
    if (open_display(backend)) {
        layer_shell = backend == Backend::layer_shell;
        follow_screen_changes();
        setup_window();
    } else {
        std::fprintf(stderr, "%s: failed gdk_init_check\n", program_name);
    }

    loop = g_main_loop_new(nullptr, TRUE);
    g_main_loop_run(loop);

    if (gdk_screen_get_default() != nullptr) {
        g_signal_handlers_disconnect_by_data(gdk_screen_get_default(), this);
        g_signal_handlers_disconnect_by_data(gdk_display_get_default(), this);
    }
    if (pending_setup != 0)
        g_source_remove(pending_setup);
    surface.reset();
    g_main_loop_unref(loop);
    loop = nullptr;
}

RectOverlay::~RectOverlay()
{
    // The surface and the loop were released when construction ended. Nothing runs the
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

// GDK tells of a change in several signals, and a Wayland output's removal before its
// monitor has left the list, so the monitor is chosen again only once they have all run.
void RectOverlay::follow_screen_changes()
{
    GdkScreen *screen = gdk_screen_get_default();
    for (const char *change : {"monitors-changed", "size-changed", "composited-changed"})
        g_signal_connect(screen, change, G_CALLBACK(on_screen_changed), this);
    for (const char *change : {"monitor-added", "monitor-removed"})
        g_signal_connect(gdk_display_get_default(), change, G_CALLBACK(on_monitor_changed), this);
}

void RectOverlay::schedule_setup()
{
    if (pending_setup == 0)
        pending_setup = g_idle_add(run_setup, this);
}

void on_screen_changed(GdkScreen *, gpointer data)
{
    static_cast<RectOverlay *>(data)->schedule_setup();
}

void on_monitor_changed(GdkDisplay *, GdkMonitor *, gpointer data)
{
    static_cast<RectOverlay *>(data)->schedule_setup();
}

gboolean run_setup(gpointer data)
{
    auto *overlay = static_cast<RectOverlay *>(data);
    overlay->pending_setup = 0;
    overlay->setup_window();
    return G_SOURCE_REMOVE;
}

bool RectOverlay::select_monitor(GdkScreen *screen)
{
    const DevicePoint centre = area_centre(rect);
    const int count = gdk_screen_get_n_monitors(screen);
    for (int i = 0; i < count; ++i) {
        gdk_screen_get_monitor_geometry(screen, i, &monitor);
        scale = gdk_screen_get_monitor_scale_factor(screen, i);
        if (monitor_holds(monitor, scale, centre)) {
            monitor_index = i;
            return true;
        }
    }
    return false;
}

// Writes a problem once when it begins: the same one again is not news until the frame
// has been shown in between.
void RectOverlay::report(const char *message)
{
    if (message != last_report)
        std::fprintf(stderr, message, program_name);
    last_report = message;
}

// Shows the frame over the monitor that holds the area's centre, or takes it off the
// screen while none does. Runs at start and again whenever the screen changes.
void RectOverlay::setup_window()
{
    GdkScreen *screen = gdk_screen_get_default();
    if (!select_monitor(screen)) {
        if (surface != nullptr)
            surface->hide();
        report("%s: could not identify monitor\n");
        return;
    }
    if (surface == nullptr) {
        GdkVisual *visual = gdk_screen_get_rgba_visual(screen);
        if (visual == nullptr) {
            report("%s: alpha not supported\n");
            return;
        }
        // Once shown, the window stays when compositing stops: its shape keeps the rest
        // of the monitor visible.
        if (!gdk_screen_is_composited(screen)) {
            report("%s: screen is not composited\n");
            return;
        }
        const Frame frame{rect, color, line_width};
        surface = layer_shell ? make_layer_surface(frame) : make_x11_window(frame, visual);
        if (surface == nullptr) {
            report("%s: compositor doesn't support the layer shell\n");
            return;
        }
    }
    last_report = nullptr;
    surface->show_on({monitor_index, monitor, scale});
}

void stroke_frame(cairo_t *cr, const Frame &frame, const Placement &placement)
{
    const FramePath path =
        frame_path(frame.rect, placement.monitor, placement.scale, frame.line_width);
    cairo_set_source_rgba(cr, frame.color.red, frame.color.green, frame.color.blue,
                          frame.color.alpha);
    cairo_rectangle(cr, static_cast<double>(path.x), static_cast<double>(path.y),
                    static_cast<double>(path.width), static_cast<double>(path.height));
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_line_width(cr, static_cast<double>(frame.line_width));
    cairo_stroke(cr);
}
