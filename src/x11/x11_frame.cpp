// The frame's band windows on X11, placed on the ring's bands and painted as one frame.
#include "x11_frame.h"

#include <gdk/gdkx.h>

#include <algorithm>

#include "geometry.h"
#include "messages.h"
#include "x11_errors.h"

namespace
{

// The part of `rect` inside `block`, relative to the block's corner; empty where none.
PixelRect within(const PixelRect &rect, const PixelRect &block)
{
    const int64_t left = std::max(rect.x, block.x);
    const int64_t top = std::max(rect.y, block.y);
    const int64_t right = std::min(rect.x + rect.width, block.x + block.width);
    const int64_t bottom = std::min(rect.y + rect.height, block.y + block.height);
    return {left - block.x, top - block.y, std::max<int64_t>(right - left, 0),
            std::max<int64_t>(bottom - top, 0)};
}

// The bands of the ring over the monitor: each on whole logical pixels, so that a window of
// GDK's can hold it at any scale, with the ring's own pixels in it.
std::vector<BandPlace> band_places(const Frame &frame, const Monitor &monitor)
{
    const int32_t scale = monitor.area_units;
    const FramePath path = frame_path(frame.rect, monitor.geometry, scale, frame.line_width);
    const int64_t width = int64_t{monitor.geometry.width} * scale;
    const int64_t height = int64_t{monitor.geometry.height} * scale;
    const std::vector<PixelRect> ring = frame_ring(path, frame.line_width, scale, width, height);
    std::vector<BandPlace> places;
    for (const PixelRect &block : frame_ring(path, frame.line_width, scale, width, height, scale)) {
        BandPlace place{monitor, block, {}};
        for (const PixelRect &rect : ring) {
            const PixelRect part = within(rect, block);
            if (part.width > 0 && part.height > 0)
                place.visible.push_back(part);
        }
        places.push_back(place);
    }
    return places;
}

// GDK's event handler while the frame exists: an expose repaints the band exposed.
void handle_event(GdkEvent *event, gpointer frame)
{
    if (gdk_event_get_event_type(event) == GDK_EXPOSE)
        static_cast<X11Frame *>(frame)->exposed(event->any.window);
}

gboolean run_paint(gpointer frame)
{
    static_cast<X11Frame *>(frame)->paint_pending();
    return G_SOURCE_REMOVE;
}

} // namespace

X11Frame::X11Frame(GdkVisual *visual, DisplayEvents &events) : visual(visual), events(events)
{
    gdk_event_handler_set(handle_event, this, nullptr);
}

X11Frame::~X11Frame()
{
    if (pending_paint != 0)
        g_source_remove(pending_paint);
    gdk_event_handler_set(nullptr, nullptr, nullptr);
    stacking.watch(false);
    bands.clear();
    // Nothing may read the display after this, so the destruction must be sent now or
    // the frame would stay on screen while the process lives on.
    gdk_display_flush(gdk_display_get_default());
}

// Keeps the bands there are, moved, and makes or destroys only those the ring has more or
// fewer of. False where the server refused a new one.
bool X11Frame::place_bands(const std::vector<BandPlace> &places)
{
    if (bands.size() > places.size())
        bands.resize(places.size());
    for (size_t i = 0; i < bands.size(); ++i)
        bands[i]->move(places[i]);
    while (bands.size() < places.size()) {
        std::unique_ptr<X11Band> band = X11Band::create(visual, places[bands.size()]);
        if (band == nullptr)
            return false;
        bands.push_back(std::move(band));
    }
    return true;
}

void X11Frame::show(const Frame &shown_frame, const Monitor &where)
{
    // Nothing has changed: the bands stay as they are, and an expose repaints any that
    // needs it (one redirected by a compositor that has just started, say). A compositor
    // started or gone changes only the bands' shapes.
    const bool now_composited = gdk_screen_is_composited(gdk_screen_get_default());
    if (shown && shown_frame == frame && where == monitor) {
        if (now_composited != composited) {
            composited = now_composited;
            for (const auto &band : bands)
                band->shape();
            gdk_display_flush(gdk_display_get_default());
        }
        return;
    }
    composited = now_composited;
    monitor = where;
    // Bands on the screen are moved and painted while the server listens to nobody else,
    // so that no compositor shows the frame gone, or in two places, in between.
    const bool moving = shown && !bands.empty();
    frame = shown_frame;
    GdkDisplay *display = gdk_display_get_default();
    if (moving)
        gdk_x11_display_grab(display);
    const bool placed = place_bands(band_places(frame, where));
    if (placed) {
        for (const auto &band : bands)
            band->map();
        stacking.raise_if_covered();
        shown = true;
        stacking.watch(true);
        // A band mapped now is painted on its first expose; one already shown has its
        // part of the frame elsewhere now, and is painted at once with any band new. Where
        // the monitor holds none of the stroke there is no band and no expose to wait for:
        // the frame is in place, and shown, once the server has taken the change.
        if (moving || bands.empty()) {
            if (pending_paint != 0)
                g_source_remove(pending_paint);
            paint_pending();
        }
    }
    if (moving)
        gdk_x11_display_ungrab(display);
    gdk_display_flush(display);
    if (placed && !startup_completed) {
        gdk_notify_startup_complete();
        startup_completed = true;
    }
}

void X11Frame::hide()
{
    for (const auto &band : bands)
        band->unmap();
    shown = false;
    stacking.watch(false);
    gdk_display_flush(gdk_display_get_default());
}

void X11Frame::exposed(GdkWindow *window)
{
    for (const auto &band : bands)
        if (band->window() == window)
            band->painted = false;
    if (pending_paint == 0)
        pending_paint = g_idle_add(run_paint, this);
}

void X11Frame::paint_pending()
{
    pending_paint = 0;
    if (!shown)
        return;
    bool no_region = false;
    const bool painted = without_x_errors("painting", [&] {
        for (const auto &band : bands)
            if (!band->painted && !band->paint(frame))
                no_region = true;
    });
    // A paint also brings the frame back over anything mapped over it since.
    stacking.raise_if_covered();
    gdk_display_flush(gdk_display_get_default());
    if (no_region)
        say("error: no region to draw in");
    // A band the server did not take the paint of is painted again at the next expose of
    // any band, as the expose of one tells nothing of the others.
    if (!painted)
        for (const auto &band : bands)
            band->painted = false;
    const bool all =
        std::all_of(bands.begin(), bands.end(), [](const auto &band) { return band->painted; });
    // The trap's sync has had the server take the paint.
    if (painted && all && !no_region)
        events.frame_shown();
}
