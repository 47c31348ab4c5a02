// The overlay that frames an area of the screen: it chooses the monitor that holds the
// area's centre, shows the frame there through whichever way onto the screen the session
// offers, follows the screen's changes and the caller's lines (-f), and runs the main loop.
#pragma once

#include <glib.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "area.h"
#include "caller_channel.h"
#include "frame_surface.h"

// What the overlay is asked to show.
struct FrameRequest {
    std::optional<Rect> area;  // none: nothing is shown until the caller's first area line
    const char *position_text; // -p as given, for the message where the display refuses it
    Rgba color;
    double line_width;
};

// Covers the monitor that holds the area's centre with a transparent, click-through
// surface and strokes the area's outline on it. Construction does all the display work
// and runs the main loop; it returns only once that loop has been quit, with the frame
// off the screen. While it runs, the monitor is chosen again whenever the screen's
// monitors change or a caller's line moves the frame, and `caller` hears each time the
// frame reaches the screen or leaves it. An area left of or above the layout's origin on a
// display that has no such place (X11) ends the run with status 255.
class RectOverlay final : private DisplayEvents, private CallerCommands
{
public:
    RectOverlay(const FrameRequest &request, CallerChannel &channel);
    virtual ~RectOverlay();

    RectOverlay(const RectOverlay &) = delete;
    RectOverlay &operator=(const RectOverlay &) = delete;

private:
    void monitors_changed() override;
    void frame_shown() override;
    void frame_gone() override;
    void report(const Problem &problem) override;
    void take_line(const InputLine &line) override;
    void lines_read() override;

    void refuse_unplaceable_start(const char *position_text) const;
    bool takes_negative_positions() const;
    void move_to(const Rect &area);
    void hide_on_request();
    void place_frame();
    std::optional<Monitor> chosen_monitor() const;

    Frame frame;
    bool wanted; // whether the frame is to be on the screen: an area given, and not hidden
    CallerChannel &caller;
    std::unique_ptr<FrameSurface> surface;
    std::optional<AreaCommand> latest; // the last good line of those being read
    const Problem *last_report;        // the one reported last, until the frame is shown again
    guint pending_placing;             // the idle source that will choose the monitor again
    GMainLoop *loop;
};
