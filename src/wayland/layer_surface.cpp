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

LayerFrame::~LayerFrame()
{
    if (remaking != nullptr)
        wl_callback_destroy(remaking);
}

void LayerFrame::show(const Frame &shown_frame, const FramePlace &where)
{
    if (shown && where.output != place.output)
        leave_output();
    if (!shown || where.output != place.output)
        bands.clear(); // a layer surface stays on the output it was made for
    const bool same = shown && where == place && shown_frame == frame;
    frame = shown_frame;
    place = where;
    shown = true;
    if (!same) {
        place_bands();
        // Shown once every band is, and at once where the output holds none of the stroke.
        awaiting_frame = true;
    }
    remake_closed_bands();
    draw_changes();
}

void LayerFrame::hide()
{
    if (shown)
        leave_output();
    bands.clear();
    shown = false;
    closed_since_drawn = false;
    awaiting_frame = false;
    if (remaking != nullptr)
        wl_callback_destroy(remaking);
    remaking = nullptr;
}

void LayerFrame::leave_output()
{
    preferred_scale(place.output, 0);
}

void LayerFrame::outputs_changed()
{
    closing_rounds = 0;
    given_up = false;
}

void LayerFrame::band_prefers(uint32_t scale)
{
    if (shown && scale > 0)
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
        if (!band->made() && !given_up && remaking == nullptr)
            band->make(globals, place.output);
    }
}

// A compositor withdraws an output after closing the surfaces on it, and its
// global_remove may reach the program in a later batch of events than the closes: only an
// answer to a request sent after the closes tells that none is coming.
void LayerFrame::remake_after_round_trip()
{
    static const wl_callback_listener listener{
        .done =
            [](void *data, wl_callback *callback, uint32_t) {
                auto *frame = static_cast<LayerFrame *>(data);
                wl_callback_destroy(callback);
                frame->remaking = nullptr;
                if (frame->shown)
                    frame->remake_closed_bands();
            },
    };
    for (const auto &band : bands)
        if (band->closed())
            band->destroy();
    if (remaking != nullptr || given_up)
        return;
    remaking = wl_display_sync(globals.display);
    wl_callback_add_listener(remaking, &listener, this);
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
        remake_after_round_trip();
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
