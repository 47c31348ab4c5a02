// The frame on one Wayland output as thin layer surfaces, one per band of the stroke (see
// layer_band.h): it lays the bands out for the output, makes them again when the compositor
// closes them, and tells when the whole frame has reached the screen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "frame_surface.h"
#include "layer_band.h"

class LayerFrame final : private BandEvents
{
public:
    // `preferred_scale` hears of a scale (in 120ths) the compositor prefers for the
    // frame's surfaces on an output, and of 0 for an output the frame has left, as what the
    // compositor preferred for surfaces gone says nothing of the next ones.
    LayerFrame(const SurfaceGlobals &globals, DisplayEvents &events,
               std::function<void(wl_output *, uint32_t)> preferred_scale);
    ~LayerFrame();
    LayerFrame(const LayerFrame &) = delete;
    LayerFrame &operator=(const LayerFrame &) = delete;

    // Shows `frame` at `place`, moving it there, or redrawing it where it has changed.
    void show(const Frame &frame, const FramePlace &place);
    // Takes the frame off the screen.
    void hide();
    // The output the frame is shown on, if it is.
    wl_output *output() const { return shown ? place.output : nullptr; }
    // The outputs have changed: a compositor that kept closing the frame gets another try.
    void outputs_changed();
    // Answers the compositor and draws what has changed, once it has told all it had to.
    void draw_changes();

private:
    void band_closed() override { closed_since_drawn = true; }
    void band_prefers(uint32_t scale) override;

    void leave_output();
    void place_bands();
    void remake_closed_bands();
    void remake_after_round_trip();
    void draw(Band &band);
    void note_frame_shown();

    SurfaceGlobals globals;
    Frame frame{};
    DisplayEvents &events;
    std::function<void(wl_output *, uint32_t)> preferred_scale;
    FramePlace place{};
    bool shown = false;
    std::vector<std::unique_ptr<Band>> bands;
    bool closed_since_drawn = false;
    int closing_rounds = 0; // rounds of closes with no frame shown in between
    bool given_up = false;  // the compositor kept closing the frame
    bool awaiting_frame = false;
    // Closed bands are made again once the compositor has answered this, so that an output
    // it has withdrawn meanwhile never gets them.
    wl_callback *remaking = nullptr;
};
