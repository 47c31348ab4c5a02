#include "layer_surface.h"

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "fractional-scale-v1-client-protocol.h"
#include "frame_pixels.h"
#include "viewporter-client-protocol.h"
// The protocol names a parameter "namespace", which C++ reserves.
#define namespace name_space
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

namespace
{

// The largest buffer drawn: as wide and as high as an image cairo or pixman takes, and no
// more bytes than a wl_shm pool's size can say.
constexpr int64_t largest_side = 32767;
constexpr int64_t largest_pool = INT32_MAX;
// Closes in a row, with no frame shown in between, before the frame is left closed.
constexpr int closing_rounds_tolerated = 3;

constexpr Problem cannot_draw{"error: cannot draw the frame at the size the compositor asks for"};
constexpr Problem no_memory{"error: no buffer to draw in"};
constexpr Problem keeps_closing{"error: the compositor keeps closing the frame"};

} // namespace

// One frame's worth of a band's pixels, shared with the compositor.
struct Buffer {
    wl_buffer *buffer = nullptr;
    void *memory = MAP_FAILED;
    size_t size = 0;
    int64_t width = 0;
    int64_t height = 0;
    bool busy = false; // the compositor holds it until it releases it
    ~Buffer()
    {
        if (buffer != nullptr)
            wl_buffer_destroy(buffer);
        if (memory != MAP_FAILED)
            munmap(memory, size);
    }
};

// One band of the frame: a layer surface and the buffers drawn for it.
struct Band {
    explicit Band(LayerFrame &owner) : owner(owner) {}
    ~Band() { destroy_surface(); }
    Band(const Band &) = delete;
    Band &operator=(const Band &) = delete;

    void destroy_surface();

    LayerFrame &owner;
    PixelRect layout{}; // as asked for, relative to the output's corner
    wl_surface *surface = nullptr;
    zwlr_layer_surface_v1 *layer = nullptr;
    wp_viewport *viewport = nullptr;
    wp_fractional_scale_v1 *fractional = nullptr;
    wl_callback *frame_callback = nullptr;
    std::vector<std::unique_ptr<Buffer>> buffers; // two at most
    bool configured = false;
    bool ack_pending = false;
    uint32_t serial = 0; // of the last configure
    // The size the compositor asks for; 0 leaves it to the band.
    uint32_t configured_width = 0;
    uint32_t configured_height = 0;
    bool dirty = true;  // to be drawn again
    bool drawn = false; // a buffer of it is on screen
    bool closed = false;
};

void Band::destroy_surface()
{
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
    configured = ack_pending = drawn = closed = false;
    configured_width = configured_height = 0;
    dirty = true;
}

namespace
{

void on_configure(void *data, zwlr_layer_surface_v1 *, uint32_t serial, uint32_t width,
                  uint32_t height)
{
    auto *band = static_cast<Band *>(data);
    band->configured = true;
    band->ack_pending = true;
    band->serial = serial;
    if (width != band->configured_width || height != band->configured_height)
        band->dirty = true;
    band->configured_width = width;
    band->configured_height = height;
}

void on_closed(void *data, zwlr_layer_surface_v1 *)
{
    auto *band = static_cast<Band *>(data);
    band->closed = true;
    band->owner.band_closed();
}

const zwlr_layer_surface_v1_listener layer_listener{on_configure, on_closed};

void on_preferred_scale(void *data, wp_fractional_scale_v1 *, uint32_t scale)
{
    static_cast<Band *>(data)->owner.band_prefers(scale);
}

const wp_fractional_scale_v1_listener fractional_listener{on_preferred_scale};

void on_release(void *data, wl_buffer *)
{
    static_cast<Buffer *>(data)->busy = false;
}

const wl_buffer_listener buffer_listener{on_release};

void on_frame_done(void *data, wl_callback *callback, uint32_t)
{
    auto *band = static_cast<Band *>(data);
    wl_callback_destroy(callback);
    band->frame_callback = nullptr;
}

const wl_callback_listener frame_listener{on_frame_done};

// Tells the compositor where the band goes on its output.
void place_layer(const Band &band)
{
    zwlr_layer_surface_v1_set_size(band.layer, static_cast<uint32_t>(band.layout.width),
                                   static_cast<uint32_t>(band.layout.height));
    zwlr_layer_surface_v1_set_margin(band.layer, static_cast<int32_t>(band.layout.y), 0, 0,
                                     static_cast<int32_t>(band.layout.x));
}

// Makes the band's surface on the output; its first commit carries no buffer, and the
// compositor answers it with a configure.
void make_surface(Band &band, const SurfaceGlobals &globals, wl_output *output)
{
    band.surface = wl_compositor_create_surface(globals.compositor);
    wl_region *nothing = wl_compositor_create_region(globals.compositor);
    wl_surface_set_input_region(band.surface, nothing); // every click passes through
    wl_region_destroy(nothing);
    if (globals.viewporter != nullptr) {
        band.viewport = wp_viewporter_get_viewport(globals.viewporter, band.surface);
        if (globals.fractional_scale != nullptr) {
            band.fractional = wp_fractional_scale_manager_v1_get_fractional_scale(
                globals.fractional_scale, band.surface);
            wp_fractional_scale_v1_add_listener(band.fractional, &fractional_listener, &band);
        }
    }
    band.layer = zwlr_layer_shell_v1_get_layer_surface(
        globals.layer_shell, band.surface, output, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "areaframe");
    zwlr_layer_surface_v1_add_listener(band.layer, &layer_listener, &band);
    zwlr_layer_surface_v1_set_anchor(band.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    place_layer(band);
    zwlr_layer_surface_v1_set_exclusive_zone(band.layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(band.layer, 0);
    wl_surface_commit(band.surface);
}

// A buffer of `width` by `height` pixels in shared memory of its own, or nothing.
std::unique_ptr<Buffer> make_buffer(wl_shm *shm, int64_t width, int64_t height)
{
    auto made = std::make_unique<Buffer>();
    made->width = width;
    made->height = height;
    made->size = static_cast<size_t>(width * height * 4);
    const int fd = memfd_create("areaframe", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (ftruncate(fd, static_cast<off_t>(made->size)) == 0)
        made->memory = mmap(nullptr, made->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (made->memory == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    wl_shm_pool *pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(made->size));
    made->buffer = wl_shm_pool_create_buffer(
        pool, 0, static_cast<int32_t>(width), static_cast<int32_t>(height),
        static_cast<int32_t>(width * 4), WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(made->buffer, &buffer_listener, made.get());
    return made;
}

// A buffer of the band's to draw in at that size: a released one, or a new one while fewer
// than two are in flight; nothing while two are. `failed` tells of no memory for one.
Buffer *free_buffer(Band &band, wl_shm *shm, int64_t width, int64_t height, bool &failed)
{
    failed = false;
    for (const auto &buffer : band.buffers)
        if (!buffer->busy && buffer->width == width && buffer->height == height)
            return buffer.get();
    for (size_t i = band.buffers.size(); i-- > 0;)
        if (!band.buffers[i]->busy)
            band.buffers.erase(band.buffers.begin() + static_cast<std::ptrdiff_t>(i));
    if (band.buffers.size() >= 2)
        return nullptr;
    std::unique_ptr<Buffer> made = make_buffer(shm, width, height);
    failed = made == nullptr;
    if (failed)
        return nullptr;
    band.buffers.push_back(std::move(made));
    return band.buffers.back().get();
}

// Whether a band of `layout` size, shown on `device` pixels, can be drawn and described to
// the compositor: sizes above 0 that fit its 32-bit requests and a buffer within bounds.
bool drawable(const PixelRect &layout, const PixelRect &device)
{
    return layout.width > 0 && layout.height > 0 && layout.width <= INT32_MAX &&
           layout.height <= INT32_MAX && device.width > 0 && device.height > 0 &&
           device.width <= largest_side && device.height <= largest_side &&
           device.width * device.height * 4 <= largest_pool;
}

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
        if (i == bands.size()) {
            bands.push_back(std::make_unique<Band>(*this));
            bands[i]->layout = layouts[i];
            if (!given_up)
                make_surface(*bands[i], globals, place.output);
            continue;
        }
        Band &band = *bands[i];
        band.dirty = true;
        const PixelRect &was = band.layout;
        const PixelRect &now = layouts[i];
        if (was.x == now.x && was.y == now.y && was.width == now.width && was.height == now.height)
            continue;
        band.layout = now;
        if (band.layer == nullptr)
            continue;
        // Drawn at the size asked for until the compositor says otherwise.
        band.configured_width = band.configured_height = 0;
        place_layer(band);
        if (!band.configured)
            wl_surface_commit(band.surface);
    }
}

void LayerFrame::remake_closed_bands()
{
    for (const auto &band : bands) {
        if (band->closed)
            band->destroy_surface();
        if (band->surface == nullptr && !given_up)
            make_surface(*band, globals, place.output);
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
        draw_band(*band);
    note_frame_shown();
}

// Answers the band's last configure and, where anything has changed, draws it.
void LayerFrame::draw_band(Band &band)
{
    if (!band.configured || band.closed)
        return;
    if (band.ack_pending) {
        zwlr_layer_surface_v1_ack_configure(band.layer, band.serial);
        band.ack_pending = false;
    }
    if (!band.dirty)
        return;
    const bool viewed = band.viewport != nullptr;
    const bool scalable = wl_proxy_get_version(reinterpret_cast<wl_proxy *>(band.surface)) >=
                          WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION;
    const double scale = viewed ? place.scale : scalable ? place.integer_scale : 1;
    const PixelRect layout{band.layout.x, band.layout.y,
                           band.configured_width > 0 ? band.configured_width : band.layout.width,
                           band.configured_height > 0 ? band.configured_height
                                                      : band.layout.height};
    const PixelRect device = device_box(layout, scale);
    if (!drawable(layout, device)) {
        band.dirty = false; // until something changes
        events.report(cannot_draw);
        return;
    }
    bool failed = false;
    Buffer *buffer = free_buffer(band, globals.shm, device.width, device.height, failed);
    if (failed) {
        band.dirty = false;
        events.report(no_memory);
    }
    if (buffer == nullptr)
        return; // drawn once the compositor releases a buffer
    paint_band(frame, place.layout, scale, device, static_cast<uint32_t *>(buffer->memory),
               device.width);
    wl_surface_attach(band.surface, buffer->buffer, 0, 0);
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy *>(band.surface)) >=
        WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
        wl_surface_damage_buffer(band.surface, 0, 0, INT32_MAX, INT32_MAX);
    else
        wl_surface_damage(band.surface, 0, 0, INT32_MAX, INT32_MAX);
    if (viewed)
        wp_viewport_set_destination(band.viewport, static_cast<int32_t>(layout.width),
                                    static_cast<int32_t>(layout.height));
    else if (scalable)
        wl_surface_set_buffer_scale(band.surface, static_cast<int32_t>(scale));
    if (band.frame_callback == nullptr) {
        band.frame_callback = wl_surface_frame(band.surface);
        wl_callback_add_listener(band.frame_callback, &frame_listener, &band);
    }
    wl_surface_commit(band.surface);
    buffer->busy = true;
    band.dirty = false;
    band.drawn = true;
    awaiting_frame = true;
}

// Once every band is on screen and the compositor has answered each one's frame callback,
// the frame has been shown.
void LayerFrame::note_frame_shown()
{
    if (!awaiting_frame)
        return;
    for (const auto &band : bands)
        if (band->surface == nullptr || !band->drawn || band->dirty ||
            band->frame_callback != nullptr)
            return;
    awaiting_frame = false;
    closing_rounds = 0;
    events.frame_shown();
}
