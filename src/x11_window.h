// The frame's window on X11: an override-redirect window covering the monitor,
// transparent where a compositor blends it, and shaped to the stroke's ring.
#pragma once

#include <gdk/gdk.h>

#include "frame_surface.h"

class X11Window
{
public:
    X11Window(const Frame &frame, GdkVisual *visual, DisplayEvents &events)
        : frame(frame), visual(visual), events(events)
    {
    }
    ~X11Window();

    X11Window(const X11Window &) = delete;
    X11Window &operator=(const X11Window &) = delete;

    // Shows the window over a monitor (logical geometry, the area's units per logical
    // pixel), moving it there if it was elsewhere or hidden, and repaints it.
    void show_on(const Monitor &where);
    void hide();
    // Paints the whole frame; the display is told once the server has taken the paint.
    void draw_frame();

private:
    bool create();
    void shape_to_ring();

    Frame frame;
    GdkVisual *visual;
    DisplayEvents &events;
    Monitor placement{};
    GdkWindow *window = nullptr;
    bool startup_completed = false;
};
