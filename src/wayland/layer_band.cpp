// One band of the frame as a layer surface: made, placed, configured and drawn.
#include "layer_band.h"

#include <climits>

#include "fractional-scale-v1-client-protocol.h"
#include "frame_pixels.h"
#include "layer_shell_protocol.h"
#include "viewporter-client-protocol.h"

namespace
{

// The protocol version the surface was created with. A request newer than that is a protocol
// error, which ends the connection, so draw() asks here first.
uint32_t version_of(wl_surface *surface)
{
    return wl_proxy_get_version(reinterpret_cast<wl_proxy *>(surface));
}

// The band's size along one axis for a configure's: a configure's size is a hint the band
// may undercut, so a larger one leaves it its own size, as 0 does; a smaller one it takes.
int64_t undercut(uint32_t configured, int64_t own)
{
    // With an own size of 500, a configured 300 gives 300, while 800 or 0 gives 500.
    return configured > 0 && configured < own ? configured : own;
}

// Whether a band of `layout` size, shown on `device` pixels, can be drawn and described to
// the compositor: sizes above 0 that fit its 32-bit requests and a buffer within bounds.
bool drawable(const PixelRect &layout, const PixelRect &device)
{
    return layout.width > 0 && layout.height > 0 && layout.width <= INT32_MAX &&
           layout.height <= INT32_MAX && fits_in_a_buffer(device.width, device.height);
}

} // namespace

// Creates the surface and asks for its first configure; nothing is painted until draw() runs after
// that. The listeners keep a bare pointer to this band, so it must stay at its address until
// destroy().
void Band::make(const SurfaceGlobals &globals, wl_output *output)
{
    static const zwlr_layer_surface_v1_listener layer_listener{
        .configure =
            [](void *data, zwlr_layer_surface_v1 *, uint32_t serial, uint32_t width,
               uint32_t height) {
                auto *band = static_cast<Band *>(data);
                band->configured = true;
                band->ack_pending = true;
                // Only the latest serial is kept: where several configures arrive between two
                // draws, acknowledging the last one answers them all.
                band->serial = serial;
                // A configure that repeats the size needs its acknowledgement but no new pixels.
                if (width != band->configured_width || height != band->configured_height)
                    band->dirty = true;
                band->configured_width = width;
                band->configured_height = height;
            },
        .closed =
            [](void *data, zwlr_layer_surface_v1 *) {
                auto *band = static_cast<Band *>(data);
                // From here draw() does nothing until destroy() has cleared the flag and make()
                // has built a new surface.
                band->closed_ = true;
                band->events.band_closed();
            },
    };
    static const wp_fractional_scale_v1_listener fractional_listener{
        .preferred_scale =
            [](void *data, wp_fractional_scale_v1 *, uint32_t scale) {
                static_cast<Band *>(data)->events.band_prefers(scale);
            },
    };
    surface = wl_compositor_create_surface(globals.compositor);
    wl_region *nothing = wl_compositor_create_region(globals.compositor);
    wl_surface_set_input_region(surface, nothing); // every click passes through
    // The surface has taken a copy of the region, so it can go at once.
    wl_region_destroy(nothing);
    if (globals.viewporter != nullptr) {
        viewport = wp_viewporter_get_viewport(globals.viewporter, surface);
        // Asked for only with a viewport, as a buffer drawn at a fractional scale needs one to be
        // shown at its logical size.
        if (globals.fractional_scale != nullptr) {
            fractional = wp_fractional_scale_manager_v1_get_fractional_scale(
                globals.fractional_scale, surface);
            wp_fractional_scale_v1_add_listener(fractional, &fractional_listener, this);
        }
    }
    layer = zwlr_layer_shell_v1_get_layer_surface(globals.layer_shell, surface, output,
                                                  ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "areaframe");
    zwlr_layer_surface_v1_add_listener(layer, &layer_listener, this);
    // Anchored to the top and left edges, so that the margins place_layer() sends act as the
    // band's x and y.
    zwlr_layer_surface_v1_set_anchor(layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    place_layer();
    // With -1 the compositor does not shift the band to make room for panels that reserve space,
    // so its margins count from the output's real edges.
    zwlr_layer_surface_v1_set_exclusive_zone(layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(layer, 0);
    // This first commit must carry no buffer: it asks for the configure, and attaching one earlier
    // is a protocol error.
    wl_surface_commit(surface);
}

void Band::destroy()
{
    // What hangs on the surface goes before the surface itself. Destroying a pending callback also
    // keeps its listener from writing to this band later.
    if (frame_callback != nullptr)
        wl_callback_destroy(frame_callback);
    if (fractional != nullptr)
        wp_fractional_scale_v1_destroy(fractional);
    if (viewport != nullptr)
        wp_viewport_destroy(viewport);
    if (layer != nullptr)
        zwlr_layer_surface_v1_destroy(layer);
    if (surface != nullptr)
        wl_surface_destroy(surface);
    buffers.clear();
    frame_callback = nullptr;
    fractional = nullptr;
    viewport = nullptr;
    layer = nullptr;
    surface = nullptr;
    // Back to the state before make(), which can then be called again; layout_ is kept, so the new
    // surface starts at the same place.
    configured = ack_pending = drawn = closed_ = false;
    configured_width = configured_height = 0;
    dirty = true;
}

// Tells the compositor where the band goes on its output.
void Band::place_layer()
{
    zwlr_layer_surface_v1_set_size(layer, static_cast<uint32_t>(layout_.width),
                                   static_cast<uint32_t>(layout_.height));
    // The margins go in the order top, right, bottom, left.
    zwlr_layer_surface_v1_set_margin(layer, static_cast<int32_t>(layout_.y), 0, 0,
                                     static_cast<int32_t>(layout_.x));
}

void Band::move_to(const PixelRect &layout)
{
    // Set even where the box is unchanged, since the frame's look may have changed within it.
    dirty = true;
    const PixelRect &was = layout_;
    if (was.x == layout.x && was.y == layout.y && was.width == layout.width &&
        was.height == layout.height)
        return;
    layout_ = layout;
    // Before make() the place is only stored; make() sends it.
    if (layer == nullptr)
        return;
    // Drawn at the size asked for until the compositor says otherwise.
    configured_width = configured_height = 0;
    place_layer();
    // Before the first configure draw() commits nothing, so the new place is committed here.
    // Afterwards it waits for draw()'s commit, so that the new place and the pixels for it appear
    // together.
    if (!configured)
        wl_surface_commit(surface);
}

Band::Drawn Band::draw(const Frame &frame, const FramePlace &place, wl_shm *shm)
{
    static const wl_callback_listener frame_listener{
        .done =
            [](void *data, wl_callback *callback, uint32_t) {
                // A callback fires once; clearing the pointer lets the next draw ask for another
                // and keeps destroy() from freeing this one twice.
                wl_callback_destroy(callback);
                static_cast<Band *>(data)->frame_callback = nullptr;
            },
    };
    if (!configured || closed_)
        return Drawn::not_yet;
    // Done ahead of the dirty check, so that a configure is answered even when nothing is to be
    // repainted, and ahead of the commit that adopts it.
    if (ack_pending) {
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        ack_pending = false;
    }
    if (!dirty)
        return Drawn::not_yet;
    const bool viewed = viewport != nullptr;
    const bool scalable = version_of(surface) >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION;
    // A viewport allows any scale, such as 1.5; without one the buffer scale must be a whole
    // number, and a surface too old for that request is drawn at 1.
    const double scale = viewed ? place.scale : scalable ? place.integer_scale : 1;
    const PixelRect size{layout_.x, layout_.y, undercut(configured_width, layout_.width),
                         undercut(configured_height, layout_.height)};
    const PixelRect device = device_box(size, scale);
    if (!drawable(size, device)) {
        dirty = false; // until something changes
        return Drawn::too_large;
    }
    bool failed = false;
    ShmBuffer *buffer = buffers.free_buffer(shm, device.width, device.height, failed);
    // Without this each later draw would try the failed allocation again; now it waits for
    // move_to() or a configure of another size. With no failure, dirty stays set and the band is
    // retried.
    if (failed)
        dirty = false;
    if (buffer == nullptr)
        return failed ? Drawn::no_memory : Drawn::not_yet; // drawn once one is released
    // The place covers more than this band; device picks out the part to paint, and rows follow
    // each other without padding.
    paint_band(frame, place.layout, scale, device, static_cast<uint32_t *>(buffer->memory),
               device.width);
    wl_surface_attach(surface, buffer->buffer, 0, 0);
    // INT32_MAX on both sides marks the whole buffer as changed, whatever its size or scale.
    if (version_of(surface) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
        wl_surface_damage_buffer(surface, 0, 0, INT32_MAX, INT32_MAX);
    else
        wl_surface_damage(surface, 0, 0, INT32_MAX, INT32_MAX);
    // The two ways of scaling are kept apart: with a viewport the buffer scale stays 1 and the
    // destination alone gives the logical size.
    if (viewed)
        wp_viewport_set_destination(viewport, static_cast<int32_t>(size.width),
                                    static_cast<int32_t>(size.height));
    else if (scalable)
        wl_surface_set_buffer_scale(surface, static_cast<int32_t>(scale));
    // At most one callback is outstanding, however often the band is drawn before it fires.
    if (frame_callback == nullptr) {
        frame_callback = wl_surface_frame(surface);
        wl_callback_add_listener(frame_callback, &frame_listener, this);
    }
    // Buffer, damage, scale and any place waiting from move_to() take effect together here.
    wl_surface_commit(surface);
    // From the commit until its release the compositor may read this memory, so it must not be
    // painted over.
    buffer->busy = true;
    dirty = false;
    drawn = true;
    return Drawn::committed;
}
