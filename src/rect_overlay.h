// The overlay that frames an area of the screen: it chooses the monitor that holds the
// area's centre, shows the frame there through whichever way onto the screen the session
// offers, follows the screen's changes, and runs the main loop.
#pragma once

#include <glib.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "area.h"
#include "caller_channel.h"
#include "frame_surface.h"

// Covers the monitor that holds the area's centre with a transparent, click-through
// surface and strokes the area's outline on it. Construction does all the display work
// and runs the main loop; it returns only once that loop has been quit, with the frame
// off the screen. While it runs, the monitor is chosen again whenever the screen's
// monitors change, and `caller` hears each time the frame reaches the screen or leaves it.
class RectOverlay final : private DisplayEvents
{
public:
    RectOverlay(const Rect &rect, const Rgba &color, double width, CallerChannel &caller);
    virtual ~RectOverlay();

    RectOverlay(const RectOverlay &) = delete;
    RectOverlay &operator=(const RectOverlay &) = delete;

private:
    void monitors_changed() override;
    void frame_shown() override;
    void report(const Problem &problem) override;

    void place_frame();
    std::optional<Monitor> chosen_monitor() const;

    Frame frame;
    CallerChannel &caller;
    std::unique_ptr<FrameSurface> surface;
    const Problem *last_report; // the one reported last, until the frame is shown again
    guint pending_placing;      // the idle source that will choose the monitor again
    GMainLoop *loop;
};
