// The frame on X11 as a set of band windows, one per band of the stroke's ring (up to four,
// or one block where the sides overlap): placed, moved and painted together, blended by a
// compositor where one runs and shown as they are elsewhere, and kept above the windows
// mapped after them where no window manager does that.
#pragma once

#include <gdk/gdk.h>

#include <memory>
#include <vector>

#include "frame_surface.h"
#include "x11_band.h"
#include "x11_stacking.h"

class X11Frame
{
public:
    X11Frame(GdkVisual *visual, DisplayEvents &events);
    ~X11Frame();

    X11Frame(const X11Frame &) = delete;
    X11Frame &operator=(const X11Frame &) = delete;

    // Shows the frame over a monitor, moving the bands there if they were elsewhere or
    // hidden (the same windows, as long as the ring has as many bands), and repaints them.
    void show(const Frame &shown_frame, const Monitor &where);
    void hide();
    // Takes note of an exposed band, to be painted again once the burst of exposes is in.
    void exposed(GdkWindow *window);
    // Paints the bands not painted since they were placed or exposed; the display is told
    // once the server has taken the paint of every band.
    void paint_pending();

private:
    bool place_bands(const std::vector<BandPlace> &places);

    Frame frame{};
    Monitor monitor{};
    GdkVisual *visual;
    DisplayEvents &events;
    std::vector<std::unique_ptr<X11Band>> bands;
    X11Stacking stacking{bands};
    bool shown = false;
    bool composited = false; // whether the bands were last shaped for a compositor
    bool startup_completed = false;
    guint pending_paint = 0; // the idle source that will paint the exposed bands
};
