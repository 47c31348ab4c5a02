// A desktop of one known colour for the tests' Wayland sessions: a layer surface on the
// background layer of every output, drawn at the output's device resolution (its current
// mode) and shown at its layout size, so that every device pixel is exactly that colour
// whatever the scale and however the compositor would draw a wallpaper. The tests judge the
// frame's blends against it.
//   solid-desktop RRGGBB
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>

#include <wayland-client.h>

#include "viewporter-client-protocol.h"
// The layer shell names a parameter "namespace", which C++ reserves.
#define namespace name_space
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

namespace
{

struct Globals {
    wl_compositor *compositor = nullptr;
    wl_shm *shm = nullptr;
    zwlr_layer_shell_v1 *layer_shell = nullptr;
    wp_viewporter *viewporter = nullptr;
    uint32_t colour = 0;
};
Globals globals;

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "solid-desktop: %s\n", message.c_str());
    std::exit(1);
}

// One output and the background surface on it, made once the output has described itself.
struct Output {
    uint32_t name = 0;
    wl_output *wl = nullptr;
    int mode_width = 0, mode_height = 0, transform = 0, scale = 1;
    wl_surface *surface = nullptr;
    wp_viewport *viewport = nullptr;
    zwlr_layer_surface_v1 *layer = nullptr;
    uint32_t width = 0, height = 0; // layout pixels, as configured
};
std::list<Output> outputs;

void buffer_handle_release(void *, wl_buffer *buffer)
{
    wl_buffer_destroy(buffer);
}

// A buffer of one opaque colour, destroyed once the compositor has done with it.
wl_buffer *solid_buffer(int width, int height)
{
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    const int fd = memfd_create("solid-desktop", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
        fail("no shared memory");
    void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED)
        fail("cannot map shared memory");
    auto *pixels = static_cast<uint32_t *>(memory);
    for (size_t i = 0; i < size / 4; ++i)
        pixels[i] = globals.colour;
    munmap(memory, size);
    wl_shm_pool *pool = wl_shm_create_pool(globals.shm, fd, static_cast<int32_t>(size));
    wl_buffer *buffer =
        wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    static const wl_buffer_listener listener{.release = buffer_handle_release};
    wl_buffer_add_listener(buffer, &listener, nullptr);
    return buffer;
}

// Draws the output's surface at its device resolution: the current mode, turned as the
// output is. Without a viewporter, at the integer scale.
void draw(Output &output)
{
    if (output.width == 0 || output.height == 0)
        return;
    const bool sideways = output.transform % 2 == 1;
    int width = sideways ? output.mode_height : output.mode_width;
    int height = sideways ? output.mode_width : output.mode_height;
    if (output.viewport != nullptr) {
        wp_viewport_set_destination(output.viewport, static_cast<int32_t>(output.width),
                                    static_cast<int32_t>(output.height));
    } else {
        wl_surface_set_buffer_scale(output.surface, output.scale);
        width = static_cast<int>(output.width) * output.scale;
        height = static_cast<int>(output.height) * output.scale;
    }
    if (width <= 0 || height <= 0)
        return;
    wl_surface_attach(output.surface, solid_buffer(width, height), 0, 0);
    wl_surface_damage_buffer(output.surface, 0, 0, width, height);
    wl_surface_commit(output.surface);
}

void layer_handle_configure(void *data, zwlr_layer_surface_v1 *layer, uint32_t serial,
                            uint32_t width, uint32_t height)
{
    auto *output = static_cast<Output *>(data);
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    output->width = width;
    output->height = height;
    draw(*output);
}

void layer_handle_closed(void *data, zwlr_layer_surface_v1 *)
{
    // The output went: its surface goes with it, and a new one comes if the output does.
    auto *output = static_cast<Output *>(data);
    zwlr_layer_surface_v1_destroy(output->layer);
    if (output->viewport != nullptr)
        wp_viewport_destroy(output->viewport);
    wl_surface_destroy(output->surface);
    output->layer = nullptr;
    output->viewport = nullptr;
    output->surface = nullptr;
    output->width = output->height = 0;
}

void make_surface(Output &output)
{
    static const zwlr_layer_surface_v1_listener listener{.configure = layer_handle_configure,
                                                         .closed = layer_handle_closed};
    output.surface = wl_compositor_create_surface(globals.compositor);
    if (globals.viewporter != nullptr)
        output.viewport = wp_viewporter_get_viewport(globals.viewporter, output.surface);
    output.layer = zwlr_layer_shell_v1_get_layer_surface(
        globals.layer_shell, output.surface, output.wl, ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND,
        "solid-desktop");
    zwlr_layer_surface_v1_add_listener(output.layer, &listener, &output);
    zwlr_layer_surface_v1_set_anchor(
        output.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                          ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_size(output.layer, 0, 0);
    zwlr_layer_surface_v1_set_exclusive_zone(output.layer, -1);
    wl_surface_commit(output.surface);
}

void output_handle_geometry(void *data, wl_output *, int32_t, int32_t, int32_t, int32_t, int32_t,
                            const char *, const char *, int32_t transform)
{
    static_cast<Output *>(data)->transform = transform;
}

void output_handle_mode(void *data, wl_output *, uint32_t flags, int32_t width, int32_t height,
                        int32_t)
{
    auto *output = static_cast<Output *>(data);
    if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
        output->mode_width = width;
        output->mode_height = height;
    }
}

void output_handle_scale(void *data, wl_output *, int32_t factor)
{
    static_cast<Output *>(data)->scale = factor;
}

// The output has described itself anew: a surface for it, or the present one redrawn at
// its new mode (a new layout size comes with a configure of its own).
void output_handle_done(void *data, wl_output *)
{
    auto *output = static_cast<Output *>(data);
    if (output->layer == nullptr)
        make_surface(*output);
    else
        draw(*output);
}

void output_handle_name(void *, wl_output *, const char *) {}
void output_handle_description(void *, wl_output *, const char *) {}

void registry_handle_global(void *, wl_registry *registry, uint32_t name, const char *interface,
                            uint32_t version)
{
    const auto bind = [&](const wl_interface *wanted, uint32_t highest) {
        return wl_registry_bind(registry, name, wanted, version < highest ? version : highest);
    };
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        globals.compositor = static_cast<wl_compositor *>(bind(&wl_compositor_interface, 4));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        globals.shm = static_cast<wl_shm *>(bind(&wl_shm_interface, 1));
    } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
        globals.layer_shell =
            static_cast<zwlr_layer_shell_v1 *>(bind(&zwlr_layer_shell_v1_interface, 1));
    } else if (std::strcmp(interface, wp_viewporter_interface.name) == 0) {
        globals.viewporter = static_cast<wp_viewporter *>(bind(&wp_viewporter_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        static const wl_output_listener listener{.geometry = output_handle_geometry,
                                                 .mode = output_handle_mode,
                                                 .done = output_handle_done,
                                                 .scale = output_handle_scale,
                                                 .name = output_handle_name,
                                                 .description = output_handle_description};
        Output &output = outputs.emplace_back();
        output.name = name;
        output.wl = static_cast<wl_output *>(bind(&wl_output_interface, 4));
        wl_output_add_listener(output.wl, &listener, &output);
    }
}

void registry_handle_global_remove(void *, wl_registry *, uint32_t name)
{
    for (auto output = outputs.begin(); output != outputs.end(); ++output) {
        if (output->name != name)
            continue;
        if (output->layer != nullptr)
            layer_handle_closed(&*output, output->layer);
        wl_output_destroy(output->wl);
        outputs.erase(output);
        return;
    }
}

} // namespace

int main(int argc, char **argv)
{
    char *end = nullptr;
    if (argc != 2 || std::strlen(argv[1]) != 6 ||
        (globals.colour = static_cast<uint32_t>(std::strtoul(argv[1], &end, 16)), *end != '\0'))
        fail("usage: solid-desktop RRGGBB");
    globals.colour |= 0xff000000u;
    wl_display *display = wl_display_connect(nullptr);
    if (display == nullptr)
        fail("no Wayland compositor");
    static const wl_registry_listener listener{.global = registry_handle_global,
                                               .global_remove = registry_handle_global_remove};
    wl_registry_add_listener(wl_display_get_registry(display), &listener, nullptr);
    // The globals first, before any output's done makes a surface.
    wl_display_roundtrip(display);
    if (globals.compositor == nullptr || globals.shm == nullptr || globals.layer_shell == nullptr)
        fail("the compositor offers no layer shell");
    while (wl_display_dispatch(display) >= 0) {
    }
    return 0;
}
