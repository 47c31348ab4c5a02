// The overlay: the frame's place on the screen, chosen again as the screen and the caller
// ask, and the main loop that waits for both.
#include "rect_overlay.h"

#include <cmath>
#include <cstdlib>

#include "display_choice.h"
#include "geometry.h"
#include "messages.h"

namespace
{

constexpr Problem no_monitor{"could not identify monitor"};

} // namespace

RectOverlay::RectOverlay(const FrameRequest &request, CallerChannel &channel)
    : frame{request.area.value_or(Rect{}), request.color,
            static_cast<uint32_t>(std::fabs(request.line_width))},
      wanted(request.area.has_value()), caller(channel), last_report(nullptr), pending_placing(0),
      loop(nullptr)
{
    surface = open_display(*this);
    refuse_unplaceable_start(request.position_text);
    if (surface != nullptr)
        place_frame();
    else
        say("failed gdk_init_check");

    loop = g_main_loop_new(nullptr, TRUE);
    caller.watch_input(loop, *this);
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

// A position left of or above the origin is read from the command line as any other, but
// only a display whose layout has such places can show it: elsewhere, or with no display
// at all, it is the command line's mistake after all.
void RectOverlay::refuse_unplaceable_start(const char *position_text) const
{
    if (!wanted || (frame.rect.left >= 0 && frame.rect.top >= 0) || takes_negative_positions())
        return;
    say("failed reading position from %s", position_text);
    std::exit(255);
}

bool RectOverlay::takes_negative_positions() const
{
    return surface != nullptr && surface->takes_negative_positions();
}

// Each line is read as it comes; a bad one is said at once and changes nothing, and of the
// good ones only the last of a batch is acted on, so that a burst is one change.
void RectOverlay::take_line(const InputLine &line)
{
    const AreaCommand command = read_area_command(line, takes_negative_positions());
    if (command.kind == AreaCommand::Kind::bad)
        say("failed reading area from %s", shown_line(line).c_str());
    else
        latest = command;
}

void RectOverlay::lines_read()
{
    if (!latest)
        return;
    const AreaCommand command = *latest;
    latest.reset();
    if (command.kind == AreaCommand::Kind::hide)
        hide_on_request();
    else
        move_to(command.area);
}

// Shows the frame around a new area: the surface is told once, and moves the frame in one
// change. The area where the frame already is changes nothing.
void RectOverlay::move_to(const Rect &area)
{
    if (wanted && area == frame.rect)
        return;
    frame.rect = area;
    wanted = true;
    caller.frame_moved();
    if (surface != nullptr)
        place_frame();
}

void RectOverlay::hide_on_request()
{
    wanted = false;
    if (surface != nullptr)
        surface->hide();
    caller.frame_hidden();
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

void RectOverlay::frame_gone()
{
    caller.frame_hidden();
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
// screen while none does. Runs at start and again whenever the screen changes or the area
// moves; nothing is shown while no area is wanted.
void RectOverlay::place_frame()
{
    if (!wanted)
        return;
    const std::optional<Monitor> monitor = chosen_monitor();
    if (!monitor) {
        surface->hide();
        caller.frame_hidden();
        report(no_monitor);
        return;
    }
    surface->show(frame, *monitor);
}
