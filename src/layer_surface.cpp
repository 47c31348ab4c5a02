// The frame as the bands of its stroke on one output, and what the compositor's closes and
// frame callbacks mean for all of them together.
#include "layer_surface.h"

#include "frame_pixels.h"

namespace
{

// Closes in a row, with no frame shown in between, before the frame is left closed.
constexpr int closing_rounds_tolerated = 3;

constexpr Problem cannot_draw{"error: cannot draw the frame at the size the compositor asks for"};
constexpr Problem no_memory{"error: no buffer to draw in"};
constexpr Problem keeps_closing{"error: the compositor keeps closing the frame"};

} // namespace

LayerFrame::LayerFrame(const SurfaceGlobals &globals, DisplayEvents &events,
                       std::function<void(wl_output *, uint32_t)> preferred_scale)
    : globals(globals), events(events), preferred_scale(std::move(preferred_scale))
{
}

LayerFrame::~LayerFrame() = default;

void LayerFrame::show(const Frame &shown_frame, const FramePlace &where)
{
    if (!shown || where.output != place.output)
        bands.clear(); // a layer surface stays on the output it was made for
    const bool same = shown && where == place && shown_frame.rect == frame.rect;
    frame = shown_frame;
    place = where;
    shown = true;
    if (!same)
        place_bands();
    remake_closed_bands();
    draw_changes();
}

void LayerFrame::hide()
{
    bands.clear();
    shown = false;
    closed_since_drawn = false;
    awaiting_frame = false;
}

void LayerFrame::outputs_changed()
{
    closing_rounds = 0;
    given_up = false;
}

void LayerFrame::band_prefers(uint32_t scale)
{
    if (shown)
        preferred_scale(place.output, scale);
}

// Lays the bands out for the place, making or moving their surfaces, all to be drawn anew.
void LayerFrame::place_bands()
{
    const std::vector<PixelRect> layouts = frame_bands(frame, place.layout, place.scale);
    bands.resize(std::min(bands.size(), layouts.size()));
    for (size_t i = 0; i < layouts.size(); ++i) {
        if (i < bands.size()) {
            bands[i]->move_to(layouts[i]);
            continue;
        }
        BandEvents &events_of_bands = *this;
        bands.push_back(std::make_unique<Band>(events_of_bands, layouts[i]));
        if (!given_up)
            bands[i]->make(globals, place.output);
    }
}

void LayerFrame::remake_closed_bands()
{
    for (const auto &band : bands) {
        if (band->closed())
            band->destroy();
        if (!band->made() && !given_up)
            band->make(globals, place.output);
    }
}

void LayerFrame::draw_changes()
{
    if (!shown)
        return;
    if (closed_since_drawn) {
        closed_since_drawn = false;
        if (++closing_rounds >= closing_rounds_tolerated && !given_up) {
            given_up = true;
            events.report(keeps_closing);
        }
        remake_closed_bands();
    }
    for (const auto &band : bands)
        draw(*band);
    note_frame_shown();
}

void LayerFrame::draw(Band &band)
{
    switch (band.draw(frame, place, globals.shm)) {
    case Band::Drawn::committed:
        awaiting_frame = true;
        break;
    case Band::Drawn::too_large:
        events.report(cannot_draw);
        break;
    case Band::Drawn::no_memory:
        events.report(no_memory);
        break;
    case Band::Drawn::not_yet:
        break;
    }
}

// Once every band is on screen and the compositor has answered each one's frame callback,
// the frame has been shown.
void LayerFrame::note_frame_shown()
{
    if (!awaiting_frame)
        return;
    for (const auto &band : bands)
        if (!band->on_screen())
            return;
    awaiting_frame = false;
    closing_rounds = 0;
    events.frame_shown();
}
