#include "rect_overlay.h"

#include <cmath>
#include <cstdio>

#include "display_choice.h"
#include "geometry.h"

RectOverlay::RectOverlay(const Rect &rect, const Rgba &color, double width, CallerSignals &callers)
    : frame{rect, color, static_cast<uint32_t>(std::fabs(width))}, callers(callers),
      last_report(nullptr), pending_setup(0), loop(nullptr)
{
    surface = open_display(frame, *this);
    if (surface != nullptr)
        setup_window();
    else
        std::fprintf(stderr, "%s: failed gdk_init_check\n", program_name);

    loop = g_main_loop_new(nullptr, TRUE);
    callers.watch_input(loop);
    g_main_loop_run(loop);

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

// A display tells of one change in several events, so the monitor is chosen again only
// once they have all been taken in.
void RectOverlay::monitors_changed()
{
    if (pending_setup == 0)
        pending_setup = g_idle_add(run_setup, this);
}

gboolean run_setup(gpointer data)
{
    auto *overlay = static_cast<RectOverlay *>(data);
    overlay->pending_setup = 0;
    overlay->setup_window();
    return G_SOURCE_REMOVE;
}

void RectOverlay::frame_shown()
{
    last_report = nullptr;
    callers.frame_shown();
}

// Writes a problem once when it begins: the same one again is not news until the frame
// has been shown in between.
void RectOverlay::report(const char *message)
{
    if (message != last_report)
        std::fprintf(stderr, message, program_name);
    last_report = message;
}

// The first monitor, in the display's order, that holds the area's centre.
bool RectOverlay::select_monitor(size_t &index) const
{
    const AreaPoint centre = area_centre(frame.rect);
    const std::vector<Monitor> monitors = surface->monitors();
    for (size_t i = 0; i < monitors.size(); ++i) {
        if (monitor_holds(monitors[i].geometry, monitors[i].area_scale, centre)) {
            index = i;
            return true;
        }
    }
    return false;
}

// Shows the frame over the monitor that holds the area's centre, or takes it off the
// screen while none does. Runs at start and again whenever the screen changes.
void RectOverlay::setup_window()
{
    size_t index = 0;
    if (!select_monitor(index)) {
        surface->hide();
        callers.frame_hidden();
        report("%s: could not identify monitor\n");
        return;
    }
    surface->show_on(index);
}
