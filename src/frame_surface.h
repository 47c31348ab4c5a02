// The seam between the overlay and the ways of putting its frame on screen: X11 through
// GDK (Xwayland included), a Wayland compositor's layer shell through a client of the
// program's own, or the program's GNOME Shell extension over the session bus. Each way
// lists the screen's monitors and shows the frame on one of them; the overlay chooses
// which, with the same rule for all.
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
    bool operator==(const Frame &other) const = default;
};

// A monitor as a way onto the screen reports it.
struct Monitor {
    LogicalRect geometry; // its place in the layout, in logical pixels
    // The area's units per logical pixel: on X11, where the area is in device pixels, the
    // integer scale; in a Wayland session of the program's own, where the area is in
    // layout coordinates, 1.
    int32_t area_units;
    double device_scale; // device pixels per logical pixel, as the frame is drawn there
    // Which of the display's monitors this is, for as long as it exists.
    uint64_t id;
    bool operator==(const Monitor &other) const = default;
};

// A problem that keeps the frame off the screen for now, in the words of a message: each is
// one object of its own, which the overlay tells from the others by its address.
struct Problem {
    const char *message;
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
    // The frame has left the screen unasked, with the way it was shown through (the GNOME
    // Shell extension turned off, or Xwayland handing over to it): shown again once the
    // overlay has chosen again.
    virtual void frame_gone() = 0;
    // A problem: written when it begins, and again only once the frame has been shown in
    // between.
    virtual void report(const Problem &problem) = 0;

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
    // Whether an area may lie left of or above the layout's origin: a Wayland compositor's
    // layout may place outputs there, while X11's device pixels begin at 0.
    virtual bool takes_negative_positions() const = 0;
    // Shows `frame` over `monitor`, as monitors() listed it since the last change, moving
    // it there if it was elsewhere or hidden, and repaints it where it changed. A monitor
    // gone meanwhile hides the frame until the overlay chooses again; a failure is
    // reported, and the next call tries again.
    virtual void show(const Frame &frame, const Monitor &monitor) = 0;
    // Takes the frame off the screen until the next show.
    virtual void hide() = 0;
};
