// The seam between the overlay and the ways of putting its frame on screen: an
// override-redirect X11 window, or a layer surface of a Wayland compositor.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <memory>

#include "rect_overlay.h"

// What to draw: the area, in device pixels of the whole screen, and the stroke.
struct Frame {
    Rect rect;
    Rgba color;
    uint32_t line_width;
};

// Where to draw it: the chosen monitor, as GDK reports it.
struct Placement {
    int index;
    GdkRectangle monitor; // logical pixels
    int32_t scale;
    bool operator==(const Placement &other) const
    {
        return index == other.index && monitor.x == other.monitor.x &&
               monitor.y == other.monitor.y && monitor.width == other.monitor.width &&
               monitor.height == other.monitor.height && scale == other.scale;
    }
};

// Strokes the frame into a context whose origin is the monitor's top-left corner and
// whose units are the monitor's logical pixels.
void stroke_frame(cairo_t *cr, const Frame &frame, const Placement &placement);

// A way of putting the frame on screen. Destroying it takes the frame off the screen.
class FrameSurface
{
public:
    virtual ~FrameSurface() = default;
    // Shows the frame over a monitor, moving it there if it was elsewhere or hidden, and
    // repaints it. A failure is reported on standard error; the next call tries again.
    virtual void show_on(const Placement &placement) = 0;
    // Takes the frame off the screen until the next show_on.
    virtual void hide() = 0;
};

// A transparent override-redirect window over the monitor, shaped to the frame's ring.
std::unique_ptr<FrameSurface> make_x11_window(const Frame &frame, GdkVisual *visual);
// A transparent layer surface on the compositor's overlay layer of the monitor's output;
// nothing if the compositor no longer offers what it needs.
std::unique_ptr<FrameSurface> make_layer_surface(const Frame &frame);
