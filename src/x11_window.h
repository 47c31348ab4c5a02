// The frame's window on X11: an override-redirect window covering the monitor, shaped to
// the stroke's ring, blended by a compositor where one runs and shown as it is elsewhere,
// and kept above the windows mapped after it where no window manager does that.
#pragma once

#include <X11/Xlib.h>
#include <gdk/gdk.h>

#include <vector>

#include "frame_surface.h"
#include "geometry.h"

class X11Window
{
public:
    X11Window(GdkVisual *visual, DisplayEvents &events) : visual(visual), events(events) {}
    ~X11Window();

    X11Window(const X11Window &) = delete;
    X11Window &operator=(const X11Window &) = delete;

    // Shows the frame over a monitor (logical geometry, the area's units per logical
    // pixel), moving the window there if it was elsewhere or hidden, and repaints it.
    void show(const Frame &shown_frame, const Monitor &where);
    void hide();
    // Paints the whole ring; the display is told once the server has taken the paint.
    void draw_frame();
    // Takes note of a window of the screen mapped or restacked, which may now hide the
    // frame.
    void notice_stacking(const XEvent &event);
    // Raises the frame once a burst of stacking changes has been taken in, if an
    // application's window now lies over it.
    void restack();

private:
    bool create();
    void shape_to_ring();
    bool hidden_by_application() const;
    PixelRect ring_bounds() const;
    cairo_region_t *ring_region() const;

    Frame frame{};
    GdkVisual *visual;
    DisplayEvents &events;
    Monitor placement{};
    std::vector<PixelRect> ring; // the window's shape, in device pixels
    GdkWindow *window = nullptr;
    bool shown = false;
    bool startup_completed = false;
    guint pending_restack = 0; // the idle source that will look at the stacking
};
