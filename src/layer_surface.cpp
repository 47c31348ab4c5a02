// The frame in a Wayland session whose compositor offers the layer shell: a layer
// surface over the whole of the output that holds the area, on the overlay layer (above
// full-screen windows), moving nothing aside, taking no keyboard focus and no pointer
// input, drawn into a shared-memory buffer at the output's integer scale. It lives on
// GDK's own connection, so GDK's main-loop source delivers its events.
#include <gdk/gdkwayland.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <initializer_list>

#include "frame_surface.h"
// The protocol names a parameter "namespace", which C++ reserves.
#define namespace name_space
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

namespace
{

// The globals the frame needs beyond those GDK already holds.
struct Globals {
    wl_shm *shm = nullptr;
    zwlr_layer_shell_v1 *layer_shell = nullptr;
};

void bind_global(void *data, wl_registry *registry, uint32_t name, const char *interface,
                 uint32_t version)
{
    auto *globals = static_cast<Globals *>(data);
    if (std::strcmp(interface, wl_shm_interface.name) == 0)
        globals->shm =
            static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0)
        globals->layer_shell = static_cast<zwlr_layer_shell_v1 *>(wl_registry_bind(
            registry, name, &zwlr_layer_shell_v1_interface, version < 4 ? version : 4));
}

void forget_global(void *, wl_registry *, uint32_t) {}

// Binds the globals on a queue of our own, so that the round trip dispatches nothing of
// GDK's, then hands them to the default queue, which GDK dispatches.
Globals bind_globals(wl_display *display)
{
    Globals globals;
    wl_event_queue *queue = wl_display_create_queue(display);
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
    wl_registry *registry = wl_display_get_registry(wrapper);
    static const wl_registry_listener listener{bind_global, forget_global};
    wl_registry_add_listener(registry, &listener, &globals);
    wl_display_roundtrip_queue(display, queue);
    for (wl_proxy *bound : {reinterpret_cast<wl_proxy *>(globals.shm),
                            reinterpret_cast<wl_proxy *>(globals.layer_shell)})
        if (bound != nullptr)
            wl_proxy_set_queue(bound, nullptr);
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(wrapper);
    wl_event_queue_destroy(queue);
    return globals;
}

// One frame's pixels, shared with the compositor until it releases them.
struct Buffer {
    wl_buffer *buffer;
    void *pixels;
    size_t size;
};

void release_buffer(void *data, wl_buffer *)
{
    auto *released = static_cast<Buffer *>(data);
    wl_buffer_destroy(released->buffer);
    munmap(released->pixels, released->size);
    delete released;
}

const wl_buffer_listener buffer_listener{release_buffer};

class LayerSurface final : public FrameSurface
{
public:
    LayerSurface(const Frame &frame, const Globals &globals)
        : frame(frame), display(gdk_wayland_display_get_wl_display(gdk_display_get_default())),
          compositor(gdk_wayland_display_get_wl_compositor(gdk_display_get_default())),
          globals(globals)
    {
    }
    ~LayerSurface() override;

    LayerSurface(const LayerSurface &) = delete;
    LayerSurface &operator=(const LayerSurface &) = delete;

    void show_on(const Placement &where) override;
    void hide() override;

private:
    friend void configure(void *, zwlr_layer_surface_v1 *, uint32_t, uint32_t, uint32_t);
    friend void closed(void *, zwlr_layer_surface_v1 *);

    void create(wl_output *output);
    void draw();

    Frame frame;
    wl_display *display;
    wl_compositor *compositor;
    Globals globals;
    Placement placement{};
    wl_output *output = nullptr;
    wl_surface *surface = nullptr;
    zwlr_layer_surface_v1 *layer = nullptr;
    uint32_t width = 0; // as the compositor configured it, in logical pixels
    uint32_t height = 0;
    bool startup_completed = false;
};

void configure(void *data, zwlr_layer_surface_v1 *layer, uint32_t serial, uint32_t width,
               uint32_t height)
{
    auto *frame_surface = static_cast<LayerSurface *>(data);
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    frame_surface->width = width;
    frame_surface->height = height;
    frame_surface->draw();
}

// The compositor ends the surface when its output goes away; the monitor is then chosen
// again, and the frame shown anew wherever the area's centre lies.
void closed(void *data, zwlr_layer_surface_v1 *)
{
    static_cast<LayerSurface *>(data)->hide();
}

const zwlr_layer_surface_v1_listener layer_listener{configure, closed};

LayerSurface::~LayerSurface()
{
    hide();
    if (globals.shm != nullptr)
        wl_shm_destroy(globals.shm);
    if (globals.layer_shell != nullptr)
        zwlr_layer_shell_v1_destroy(globals.layer_shell);
    wl_display_flush(display);
}

void LayerSurface::show_on(const Placement &where)
{
    GdkMonitor *monitor = gdk_display_get_monitor(gdk_display_get_default(), where.index);
    wl_output *wanted = gdk_wayland_monitor_get_wl_output(monitor);
    const bool same_output = layer != nullptr && wanted == output;
    placement = where;
    if (same_output) {
        draw();
        return;
    }
    // A layer surface stays on the output it was made for.
    hide();
    create(wanted);
}

void LayerSurface::create(wl_output *on)
{
    output = on;
    surface = wl_compositor_create_surface(compositor);
    wl_region *nothing = wl_compositor_create_region(compositor);
    wl_surface_set_input_region(surface, nothing); // every click passes through
    wl_region_destroy(nothing);
    layer = zwlr_layer_shell_v1_get_layer_surface(globals.layer_shell, surface, output,
                                                  ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "areaframe");
    zwlr_layer_surface_v1_set_anchor(
        layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                   ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_size(layer, 0, 0); // the output's size, as anchored
    zwlr_layer_surface_v1_set_exclusive_zone(layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(layer, 0);
    zwlr_layer_surface_v1_add_listener(layer, &layer_listener, this);
    // The first commit carries no buffer; the compositor answers with the size to draw.
    wl_surface_commit(surface);
    wl_display_flush(display);
    if (!startup_completed) {
        gdk_notify_startup_complete();
        startup_completed = true;
    }
}

void LayerSurface::hide()
{
    if (layer != nullptr)
        zwlr_layer_surface_v1_destroy(layer);
    if (surface != nullptr)
        wl_surface_destroy(surface);
    layer = nullptr;
    surface = nullptr;
    output = nullptr;
    width = height = 0;
    wl_display_flush(display);
}

// Draws the frame into a fresh buffer of the configured size at the output's scale. The
// buffer starts transparent, and only the pages the stroke touches are ever written.
void LayerSurface::draw()
{
    if (surface == nullptr || width == 0 || height == 0)
        return;
    const int scale = placement.scale;
    const int buffer_width = static_cast<int>(width) * scale;
    const int buffer_height = static_cast<int>(height) * scale;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, buffer_width);
    const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(buffer_height);
    const int fd = memfd_create("areaframe", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        std::fprintf(stderr, "%s: error: no buffer to draw in\n", program_name);
        if (fd >= 0)
            close(fd);
        return;
    }
    void *pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        std::fprintf(stderr, "%s: error: no buffer to draw in\n", program_name);
        close(fd);
        return;
    }
    wl_shm_pool *pool = wl_shm_create_pool(globals.shm, fd, static_cast<int32_t>(size));
    auto *drawn = new Buffer{wl_shm_pool_create_buffer(pool, 0, buffer_width, buffer_height, stride,
                                                       WL_SHM_FORMAT_ARGB8888),
                             pixels, size};
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(drawn->buffer, &buffer_listener, drawn);

    cairo_surface_t *image = cairo_image_surface_create_for_data(
        static_cast<unsigned char *>(pixels), CAIRO_FORMAT_ARGB32, buffer_width, buffer_height,
        stride);
    cairo_t *cr = cairo_create(image);
    cairo_scale(cr, scale, scale);
    stroke_frame(cr, frame, placement);
    cairo_destroy(cr);
    cairo_surface_destroy(image);

    wl_surface_set_buffer_scale(surface, scale);
    wl_surface_attach(surface, drawn->buffer, 0, 0);
    wl_surface_damage(surface, 0, 0, INT32_MAX, INT32_MAX);
    wl_surface_commit(surface);
    wl_display_flush(display);
}

} // namespace

std::unique_ptr<FrameSurface> make_layer_surface(const Frame &frame)
{
    const Globals globals =
        bind_globals(gdk_wayland_display_get_wl_display(gdk_display_get_default()));
    if (globals.shm == nullptr || globals.layer_shell == nullptr)
        return nullptr;
    return std::make_unique<LayerSurface>(frame, globals);
}
