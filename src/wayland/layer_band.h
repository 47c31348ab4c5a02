// One band of the frame's stroke on a Wayland output: a layer surface on the overlay layer,
// placed by its margins, moving nothing aside and taking no input, that answers the
// compositor's configures and is drawn at the output's device resolution.
#pragma once

#include <wayland-client.h>

#include <cstdint>

#include "frame_surface.h"
#include "shm_buffer.h"

struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;
struct wp_viewporter;
struct wp_viewport;
struct wp_fractional_scale_manager_v1;
struct wp_fractional_scale_v1;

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
    bool operator==(const FramePlace &other) const = default;
};

// What a band's surface tells the frame it belongs to.
class BandEvents
{
public:
    // The compositor has closed the band's surface.
    virtual void band_closed() = 0;
    // The compositor prefers a scale (in 120ths) for the band's surface.
    virtual void band_prefers(uint32_t scale) = 0;

protected:
    ~BandEvents() = default;
};

class Band
{
public:
    // A band of `layout` (layout pixels relative to the output's corner), not yet made.
    Band(BandEvents &events, const PixelRect &layout) : events(events), layout_(layout) {}
    ~Band() { destroy(); }
    Band(const Band &) = delete;
    Band &operator=(const Band &) = delete;

    // Makes the band's surface on `output`; its first commit carries no buffer, and the
    // compositor answers it with a configure.
    void make(const SurfaceGlobals &globals, wl_output *output);
    // Destroys its surface, with everything drawn for it.
    void destroy();
    bool made() const { return surface != nullptr; }
    bool closed() const { return closed_; }

    const PixelRect &layout() const { return layout_; }
    // Moves the band to `layout`, to be drawn anew at the size asked for.
    void move_to(const PixelRect &layout);
    // To be drawn anew, as what it shows has changed.
    void mark_dirty() { dirty = true; }

    // What drawing the band came to.
    enum class Drawn { not_yet, committed, too_large, no_memory };
    // Answers the last configure and, where anything has changed, draws the part of
    // `frame` in the band at `place` and commits it.
    Drawn draw(const Frame &frame, const FramePlace &place, wl_shm *shm);
    // Whether its drawing is on the screen: committed, and its frame callback answered.
    bool on_screen() const
    {
        return surface != nullptr && drawn && !dirty && frame_callback == nullptr;
    }

private:
    void place_layer();

    BandEvents &events;
    PixelRect layout_; // as asked for, relative to the output's corner
    wl_surface *surface = nullptr;
    zwlr_layer_surface_v1 *layer = nullptr;
    wp_viewport *viewport = nullptr;
    wp_fractional_scale_v1 *fractional = nullptr;
    wl_callback *frame_callback = nullptr;
    SurfaceBuffers buffers;
    bool configured = false;
    bool ack_pending = false;
    uint32_t serial = 0; // of the last configure
    // The size the compositor asks for; 0, or more than the band's own, leaves it to the band.
    uint32_t configured_width = 0;
    uint32_t configured_height = 0;
    bool dirty = true;  // to be drawn again
    bool drawn = false; // a buffer of it is on screen
    bool closed_ = false;
};
