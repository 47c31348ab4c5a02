// The frame on one Wayland output as thin layer surfaces, one per band of the stroke: each
// on the overlay layer, placed by its margins, moving nothing aside, taking no input, and
// drawn at the output's device resolution into shared-memory buffers of its own size.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "frame_surface.h"

struct zwlr_layer_shell_v1;
struct wp_viewporter;
struct wp_fractional_scale_manager_v1;

// What the surfaces are made with. The viewporter and the fractional scale are optional.
struct SurfaceGlobals {
    wl_display *display;
    wl_compositor *compositor;
    wl_shm *shm;
    zwlr_layer_shell_v1 *layer_shell;
    wp_viewporter *viewporter;
    wp_fractional_scale_manager_v1 *fractional_scale;
};

// Where the frame goes.
struct FramePlace {
    wl_output *output;
    LogicalRect layout;    // the output's place in the layout
    double scale;          // its device pixels per layout pixel
    int32_t integer_scale; // the buffer scale to draw at where there is no viewporter
    bool operator==(const FramePlace &other) const
    {
        return output == other.output && layout == other.layout && scale == other.scale &&
               integer_scale == other.integer_scale;
    }
};

struct Band;

class LayerFrame
{
public:
    // `preferred_scale` hears of a scale (in 120ths) the compositor prefers for the
    // frame's surfaces on an output.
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

    // What the bands' event handlers tell their frame: the compositor has closed one, or
    // prefers a scale (in 120ths) for one.
    void band_closed() { closed_since_drawn = true; }
    void band_prefers(uint32_t scale);

private:
    void place_bands();
    void remake_closed_bands();
    void draw_band(Band &band);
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
};
