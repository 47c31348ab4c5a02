#include "rect_overlay.h"

#include <cmath>

#include "display_choice.h"
#include "geometry.h"
#include "messages.h"

namespace
{

constexpr Problem no_monitor{"could not identify monitor"};

} // namespace

RectOverlay::RectOverlay(const Rect &rect, const Rgba &color, double width, CallerChannel &caller)
    : frame{rect, color, static_cast<uint32_t>(std::fabs(width))}, caller(caller),
      last_report(nullptr), pending_placing(0), loop(nullptr)
{
    surface = open_display(*this);
    if (surface != nullptr)
        place_frame();
    else
        say("failed gdk_init_check");

    loop = g_main_loop_new(nullptr, TRUE);
    caller.watch_input(loop);
    g_main_loop_run(loop);

    if (pending_placing != 0)
        g_source_remove(pending_placing);
    surface.reset();
    g_main_loop_unref(loop);
    loop = nullptr;
}

RectOverlay::~RectOverlay()
{
    // The surface and the loop were released when construction ended. Nothing runs the
    // default main context once the overlay has been deleted, so this is never dispatched.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto *overlay = static_cast<RectOverlay *>(data);
            if (overlay->loop != nullptr)
                g_main_loop_quit(overlay->loop);
            return G_SOURCE_REMOVE;
        },
        this);
}

// A display tells of one change in several events, so the monitor is chosen again only
// once they have all been taken in.
void RectOverlay::monitors_changed()
{
    if (pending_placing != 0)
        return;
    pending_placing = g_idle_add(
        [](gpointer data) -> gboolean {
            auto *overlay = static_cast<RectOverlay *>(data);
            overlay->pending_placing = 0;
            overlay->place_frame();
            return G_SOURCE_REMOVE;
        },
        this);
}

void RectOverlay::frame_shown()
{
    last_report = nullptr;
    caller.frame_shown();
}

// Writes a problem once when it begins: the same one again is not news until the frame
// has been shown in between.
void RectOverlay::report(const Problem &problem)
{
    if (&problem != last_report)
        say("%s", problem.message);
    last_report = &problem;
}

// The first monitor, in the display's order, that holds the area's centre.
std::optional<Monitor> RectOverlay::chosen_monitor() const
{
    const AreaPoint centre = area_centre(frame.rect);
    for (const Monitor &monitor : surface->monitors())
        if (monitor_holds(monitor.geometry, monitor.area_units, centre))
            return monitor;
    return std::nullopt;
}

// Shows the frame over the monitor that holds the area's centre, or takes it off the
// screen while none does. Runs at start and again whenever the screen changes.
void RectOverlay::place_frame()
{
    const std::optional<Monitor> monitor = chosen_monitor();
    if (!monitor) {
        surface->hide();
        caller.frame_hidden();
        report(no_monitor);
        return;
    }
    surface->show(frame, *monitor);
}
