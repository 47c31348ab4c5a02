// The seam between the overlay and the ways of putting its frame on screen: X11 through
// GDK (Xwayland included), or a Wayland compositor's layer shell through a client of the
// program's own. Each way lists the screen's monitors and shows the frame on one of them;
// the overlay chooses which, with the same rule for all.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "area.h"
#include "geometry.h"

// What to draw: the area, in the layout's units, and the stroke.
struct Frame {
    Rect rect;
    Rgba color;
    uint32_t line_width;
};

// A monitor as a way onto the screen reports it.
struct Monitor {
    LogicalRect geometry; // its place in the layout, in logical pixels
    // The area's units per logical pixel: on X11, where the area is in device pixels, the
    // integer scale; in a Wayland session of the program's own, where the area is in
    // layout coordinates, 1.
    int32_t area_scale;
    double scale; // device pixels per logical pixel, as the frame is drawn there
    bool operator==(const Monitor &other) const
    {
        return geometry == other.geometry && area_scale == other.area_scale && scale == other.scale;
    }
};

// What a way onto the screen tells the overlay. Called from the main loop only.
class DisplayEvents
{
public:
    // The monitors, or what can be drawn on them, may have changed: the overlay chooses
    // again once the main loop is idle, so that one change is taken in whole.
    virtual void monitors_changed() = 0;
    // The frame's pixels have reached the screen (the server or compositor has taken them).
    virtual void frame_shown() = 0;
    // A problem, as a format with one "%s" for the program's name and a newline: written
    // when it begins, and again only once the frame has been shown in between.
    virtual void report(const char *format) = 0;

protected:
    ~DisplayEvents() = default;
};

// A way of putting the frame on screen. Destroying it takes the frame off the screen.
class FrameSurface
{
public:
    virtual ~FrameSurface() = default;
    // The screen's monitors, in the display's own order.
    virtual std::vector<Monitor> monitors() const = 0;
    // Shows the frame over monitors()[index], moving it there if it was elsewhere or
    // hidden, and repaints it. A failure is reported; the next call tries again.
    virtual void show_on(size_t index) = 0;
    // Takes the frame off the screen until the next show_on.
    virtual void hide() = 0;
};
