// The least a frame of the program's Wayland design can cost: libwayland-client only, no
// toolkit. Four thin layer surfaces on the overlay layer of the output that holds the
// area's centre (or one block where the sides meet), each drawn once into a small
// shared-memory buffer at the output's device resolution, shown until killed. The
// benchmark measures areaframe against it.
//   wayland_floor -p <left>x<top> -s <width>x<height>   (the compositor's layout coordinates)
#define _GNU_SOURCE
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "viewporter-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

// Works out the bands that cover the stroke, draws them in shared memory and shows them as layer
// surfaces. Control runs once through main: bind the globals, learn the outputs' geometry, pick
// one, lay out the bands, create their surfaces and draw the buffers. After that it loops,
// answering configure events. Listeners just store what they are told in the static state, and
// main acts on it between dispatches. Layout pixels are used up to the buffers, which are in
// device pixels.
enum { max_outputs = 16, max_bands = 4, stroke_width = 3 };

struct box {
    int x, y, width, height;
};

// Filled in by two listeners: the mode, transform and scale come from wl_output, the layout
// rectangle from xdg-output. It is complete after main's second roundtrip.
struct output {
    struct wl_output *wl;
    struct zxdg_output_v1 *xdg;
    int mode_width, mode_height, transform, scale;
    struct box layout;
};

struct band {
    struct box layout; // in the layout, not yet relative to the output
    // In device pixels; main derives them from the layout size before the surface is made.
    int buffer_width, buffer_height;
    size_t offset; // in the shared-memory pool
    struct wl_surface *surface;
    struct zwlr_layer_surface_v1 *layer_surface;
    uint32_t serial; // of the last configure not yet acknowledged, or 0
    // Set once the buffer is attached, so that later configures do not attach it again.
    int drawn;
};

// Listeners are given pointers into `outputs` and `bands`, so the entries must stay where they
// are; fixed arrays see to that.
static struct {
    struct wl_compositor *compositor;
    struct wl_shm *shm;
    struct zwlr_layer_shell_v1 *layer_shell;
    struct zxdg_output_manager_v1 *xdg_output_manager;
    struct wp_viewporter *viewporter;
    struct output outputs[max_outputs];
    int output_count;
    struct band bands[max_bands];
    int band_count;
    struct wl_buffer *buffers[max_bands];
} state;

static void fail(const char *message)
{
    fprintf(stderr, "wayland_floor: %s\n", message);
    exit(1);
}

// Used to settle the version of a global.
static uint32_t lower(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

static void output_geometry(void *data, struct wl_output *wl, int32_t x, int32_t y, int32_t mm_w,
                            int32_t mm_h, int32_t subpixel, const char *make, const char *model,
                            int32_t transform)
{
    (void)wl, (void)x, (void)y, (void)mm_w, (void)mm_h, (void)subpixel, (void)make, (void)model;
    ((struct output *)data)->transform = transform;
}

static void output_mode(void *data, struct wl_output *wl, uint32_t flags, int32_t width,
                        int32_t height, int32_t refresh)
{
    (void)wl, (void)refresh;
    struct output *output = data;
    // An output may list modes it is not using, and those must not overwrite the current one.
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        output->mode_width = width;
        output->mode_height = height;
    }
}

static void output_scale(void *data, struct wl_output *wl, int32_t factor)
{
    (void)wl;
    ((struct output *)data)->scale = factor;
}

static void output_done(void *data, struct wl_output *wl)
{
    (void)data, (void)wl;
}
static void output_name(void *data, struct wl_output *wl, const char *name)
{
    (void)data, (void)wl, (void)name;
}

// The name and description events have the same signature, so one empty handler fills both slots.
// Version 4 can send all six, and libwayland aborts on an event whose slot is null.
static const struct wl_output_listener output_listener = {
    output_geometry, output_mode, output_done, output_scale, output_name, output_name,
};

static void xdg_position(void *data, struct zxdg_output_v1 *xdg, int32_t x, int32_t y)
{
    (void)xdg;
    struct output *output = data;
    output->layout.x = x;
    output->layout.y = y;
}

static void xdg_size(void *data, struct zxdg_output_v1 *xdg, int32_t width, int32_t height)
{
    (void)xdg;
    struct output *output = data;
    output->layout.width = width;
    output->layout.height = height;
}

static void xdg_done(void *data, struct zxdg_output_v1 *xdg)
{
    (void)data, (void)xdg;
}
static void xdg_name(void *data, struct zxdg_output_v1 *xdg, const char *name)
{
    (void)data, (void)xdg, (void)name;
}

static const struct zxdg_output_v1_listener xdg_output_listener = {
    xdg_position, xdg_size, xdg_done, xdg_name, xdg_name,
};

static void *bind(struct wl_registry *registry, uint32_t name, const struct wl_interface *interface,
                  uint32_t offered, uint32_t wanted)
{
    // Asking for more than is offered is a protocol error, so the lower version wins. `wanted`
    // also caps the events at those the listeners handle.
    return wl_registry_bind(registry, name, interface, lower(offered, wanted));
}

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                   uint32_t version)
{
    (void)data;
    if (strcmp(interface, wl_compositor_interface.name) == 0)
        state.compositor = bind(registry, name, &wl_compositor_interface, version, 4);
    else if (strcmp(interface, wl_shm_interface.name) == 0)
        state.shm = bind(registry, name, &wl_shm_interface, version, 1);
    else if (strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0)
        state.layer_shell = bind(registry, name, &zwlr_layer_shell_v1_interface, version, 4);
    else if (strcmp(interface, zxdg_output_manager_v1_interface.name) == 0)
        state.xdg_output_manager =
            bind(registry, name, &zxdg_output_manager_v1_interface, version, 3);
    else if (strcmp(interface, wp_viewporter_interface.name) == 0)
        state.viewporter = bind(registry, name, &wp_viewporter_interface, version, 1);
    else if (strcmp(interface, wl_output_interface.name) == 0 && state.output_count < max_outputs) {
        struct output *output = &state.outputs[state.output_count++];
        // A version 1 wl_output sends no scale event, so 1 has to be there beforehand.
        output->scale = 1;
        output->wl = bind(registry, name, &wl_output_interface, version, 4);
        wl_output_add_listener(output->wl, &output_listener, output);
    }
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static void parse_pair(const char *text, const char *format, int *first, int *second)
{
    // Both numbers must be read: "640" without "x480" converts one and ends the program.
    if (sscanf(text, format, first, second) != 2)
        fail("usage: wayland_floor -p LEFTxTOP -s WIDTHxHEIGHT");
}

// The first output whose layout rectangle holds the point, low bounds excluded and high
// bounds included, as the program chooses.
static struct output *output_holding(int x, int y)
{
    // With outputs 1920 wide side by side from 0, x = 1920 belongs to the left one, as 1920 <=
    // 1920 holds there and 1920 < 1920 fails on the right.
    for (int i = 0; i < state.output_count; ++i) {
        const struct box *b = &state.outputs[i].layout;
        if (b->x < x && x <= b->x + b->width && b->y < y && y <= b->y + b->height)
            return &state.outputs[i];
    }
    return NULL;
}

// Device pixels per layout pixel: the current mode over the layout size, never below 1.
static double scale_of(const struct output *output)
{
    // A quarter turn swaps the sides. A 2560x1440 mode turned by 90 degrees and laid out 960 wide
    // gives 1440 / 960 = 1.5.
    const int odd = output->transform % 2 == 1; // 90 or 270 degrees, flipped or not
    const int mode_width = odd ? output->mode_height : output->mode_width;
    const double scale = output->layout.width > 0 ? (double)mode_width / output->layout.width : 1;
    return scale < 1 ? 1 : scale;
}

// Clips the band to the output and drops it if nothing remains, so `bands` may hold fewer than
// were asked for. Margins and buffer sizes rest on the clipped box.
static void add_band(int x0, int y0, int x1, int y1, const struct box *output)
{
    if (x0 < output->x)
        x0 = output->x;
    if (y0 < output->y)
        y0 = output->y;
    if (x1 > output->x + output->width)
        x1 = output->x + output->width;
    if (y1 > output->y + output->height)
        y1 = output->y + output->height;
    if (x0 < x1 && y0 < y1)
        state.bands[state.band_count++].layout = (struct box){x0, y0, x1 - x0, y1 - y0};
}

// The layout-pixel boxes that cover the stroke: the stroke lies on the path inset by one
// pixel and covers from half a pixel outside the area to two and a half inside.
static void lay_out_bands(const struct box *area, const struct box *output)
{
    // The half pixel outside the area needs a whole layout pixel of room. An area of 640x480 at
    // (100,200) spans x 99 to 741 and y 199 to 681.
    const int x0 = area->x - 1, x1 = area->x + area->width + 1;
    const int y0 = area->y - 1, y1 = area->y + area->height + 1;
    const int inset = stroke_width;
    // At 6 pixels or less the opposite bands would touch or overlap, so a single box takes the
    // whole stroke.
    if (area->width <= 2 * inset || area->height <= 2 * inset) {
        add_band(x0, y0, x1, y1, output);
        return;
    }
    // The side bands fit between the top and bottom ones, since translucent pixels drawn twice
    // would come out darker. For 640x480 at (100,200), top and bottom are 642x4 at y 199 and 677,
    // and the sides 4x474 at x 99 and 737.
    add_band(x0, y0, x1, area->y + inset, output);
    add_band(x0, area->y + area->height - inset, x1, y1, output);
    add_band(x0, area->y + inset, area->x + inset, area->y + area->height - inset, output);
    add_band(area->x + area->width - inset, area->y + inset, x1, area->y + area->height - inset,
             output);
}

// How much of [a0, a1) lies in [b0, b1).
static double overlap(double a0, double a1, double b0, double b1)
{
    // Also gives 0 when the second interval is reversed, which draw_band relies on for areas less
    // than 5 pixels wide or high, where the inner edges cross.
    const double low = a0 > b0 ? a0 : b0, high = a1 < b1 ? a1 : b1;
    return high > low ? high - low : 0;
}

// Fills a band's buffer with the stroke's coverage of each device pixel, premultiplied.
static void draw_band(const struct band *band, const struct box *area, uint32_t *pixels)
{
    const double outer[4] = {area->x - 0.5, area->y - 0.5, area->x + area->width + 0.5,
                             area->y + area->height + 0.5};
    const double inner[4] = {area->x + 2.5, area->y + 2.5, area->x + area->width - 2.5,
                             area->y + area->height - 2.5};
    // Taken from the rounded buffer size, so the pixels span the band exactly: 4 layout pixels
    // over 6 device pixels are steps of 0.667.
    const double step_x = (double)band->layout.width / band->buffer_width;
    const double step_y = (double)band->layout.height / band->buffer_height;
    for (int row = 0; row < band->buffer_height; ++row) {
        const double y0 = band->layout.y + row * step_y, y1 = y0 + step_y;
        for (int column = 0; column < band->buffer_width; ++column) {
            const double x0 = band->layout.x + column * step_x, x1 = x0 + step_x;
            // The stroke is the outer rectangle less the inner one, so its share of a pixel is the
            // difference of two overlap areas. For an area at x = 100 and scale 1, halfway down
            // the left side, the pixel from 99 to 100 gets 0.5, the next two 1, and the one from
            // 102 to 103 gets 1 - 0.5 = 0.5.
            const double covered =
                overlap(x0, x1, outer[0], outer[2]) * overlap(y0, y1, outer[1], outer[3]) -
                overlap(x0, x1, inner[0], inner[2]) * overlap(y0, y1, inner[1], inner[3]);
            const double coverage = covered / (step_x * step_y);
            // ARGB8888 in wl_shm is premultiplied, so red is scaled by the coverage too: full
            // coverage gives alpha 255 and red 204, half gives 128 and 102.
            const uint32_t alpha = (uint32_t)lround(255 * coverage);
            const uint32_t red = (uint32_t)lround(0.8 * 255 * coverage);
            pixels[row * band->buffer_width + column] = alpha << 24 | red << 16;
        }
    }
}

// Keeps the latest serial for answer_configures. Acknowledging it covers the earlier ones as well,
// so several configures in one dispatch need one answer.
static void layer_configure(void *data, struct zwlr_layer_surface_v1 *layer_surface,
                            uint32_t serial, uint32_t width, uint32_t height)
{
    (void)layer_surface, (void)width, (void)height;
    ((struct band *)data)->serial = serial;
}

static void layer_closed(void *data, struct zwlr_layer_surface_v1 *layer_surface)
{
    (void)data, (void)layer_surface;
    fail("the compositor closed the frame");
}

static const struct zwlr_layer_surface_v1_listener layer_listener = {layer_configure, layer_closed};

static void make_surface(struct band *band, const struct output *output, int buffer_scale)
{
    band->surface = wl_compositor_create_surface(state.compositor);
    // An empty input region lets clicks through to what lies below. Setting it copies the region,
    // so it can be destroyed right away.
    struct wl_region *nothing = wl_compositor_create_region(state.compositor);
    wl_surface_set_input_region(band->surface, nothing);
    wl_region_destroy(nothing);
    // A viewport maps a buffer of any size onto the layout size, which fractional scales need: 642
    // layout pixels at 1.5 are 963 device pixels. Without one, just whole buffer scales work, and
    // main sizes the buffers to match.
    if (state.viewporter != NULL) {
        struct wp_viewport *viewport = wp_viewporter_get_viewport(state.viewporter, band->surface);
        wp_viewport_set_destination(viewport, band->layout.width, band->layout.height);
    } else {
        wl_surface_set_buffer_scale(band->surface, buffer_scale);
    }
    band->layer_surface =
        zwlr_layer_shell_v1_get_layer_surface(state.layer_shell, band->surface, output->wl,
                                              ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "areaframe");
    zwlr_layer_surface_v1_add_listener(band->layer_surface, &layer_listener, band);
    zwlr_layer_surface_v1_set_anchor(band->layer_surface, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                              ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    // Margins count from the anchored corner of the output, not the layout: a band at x 2019 on an
    // output at 1920 gets a left margin of 99.
    zwlr_layer_surface_v1_set_margin(band->layer_surface, band->layout.y - output->layout.y, 0, 0,
                                     band->layout.x - output->layout.x);
    zwlr_layer_surface_v1_set_size(band->layer_surface, (uint32_t)band->layout.width,
                                   (uint32_t)band->layout.height);
    // With -1 the surface ignores the room panels reserve; otherwise they would shift it off the
    // area.
    zwlr_layer_surface_v1_set_exclusive_zone(band->layer_surface, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(band->layer_surface, 0);
    // This first commit must carry no buffer. It asks for the configure that has to be
    // acknowledged before one may be attached.
    wl_surface_commit(band->surface);
}

// Every band's pixels in one shared-memory pool, a buffer for each.
static void draw_bands(const struct box *area)
{
    // Bands lie back to back, 4 bytes a pixel. At scale 1, two 642x4 bands take 10272 bytes each
    // and two 4x474 ones 7584 each, so the offsets are 0, 10272, 20544 and 28128, and the size is
    // 35712.
    size_t size = 0;
    for (int i = 0; i < state.band_count; ++i) {
        state.bands[i].offset = size;
        size += (size_t)state.bands[i].buffer_width * (size_t)state.bands[i].buffer_height * 4;
    }
    const int fd = memfd_create("wayland_floor", MFD_CLOEXEC);
    // The file starts out empty and has to be grown before it is mapped and written.
    if (fd < 0 || ftruncate(fd, (off_t)size) != 0)
        fail("no shared memory for the buffers");
    uint8_t *memory = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED)
        fail("cannot map the buffers");
    struct wl_shm_pool *pool = wl_shm_create_pool(state.shm, fd, (int32_t)size);
    for (int i = 0; i < state.band_count; ++i) {
        const struct band *band = &state.bands[i];
        draw_band(band, area, (uint32_t *)(memory + band->offset));
        state.buffers[i] = wl_shm_pool_create_buffer(
            pool, (int32_t)band->offset, band->buffer_width, band->buffer_height,
            band->buffer_width * 4, WL_SHM_FORMAT_ARGB8888);
    }
    // The buffers keep the pool's memory alive on the compositor's side, so neither the pool nor
    // the descriptor is needed any more.
    wl_shm_pool_destroy(pool);
    close(fd);
}

// Answers each band's last configure, and shows its buffer after the first.
static void answer_configures(void)
{
    for (int i = 0; i < state.band_count; ++i) {
        struct band *band = &state.bands[i];
        if (band->serial == 0)
            continue;
        // The acknowledgement must come before the commit, which is what applies it.
        zwlr_layer_surface_v1_ack_configure(band->layer_surface, band->serial);
        band->serial = 0;
        if (!band->drawn) {
            wl_surface_attach(band->surface, state.buffers[i], 0, 0);
            // Damage here is in buffer pixels, so it fits whichever way the surface is scaled; the
            // request needs version 4 of wl_compositor.
            wl_surface_damage_buffer(band->surface, 0, 0, band->buffer_width, band->buffer_height);
            band->drawn = 1;
        }
        // Later configures get a commit without a new buffer, which leaves the shown pixels in
        // place.
        wl_surface_commit(band->surface);
    }
}

int main(int argc, char **argv)
{
    struct box area = {0, 0, 0, 0};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "-p") == 0)
            parse_pair(argv[i + 1], "%dx%d", &area.x, &area.y);
        else if (strcmp(argv[i], "-s") == 0)
            parse_pair(argv[i + 1], "%dx%d", &area.width, &area.height);
    }
    struct wl_display *display = wl_display_connect(NULL);
    if (display == NULL)
        fail("no Wayland compositor");
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    // The viewporter is not required, as make_surface can do without it.
    if (!state.compositor || !state.shm || !state.layer_shell || !state.xdg_output_manager)
        fail("the compositor lacks a global the frame needs");
    // Done after the first roundtrip because the registry may announce outputs before the
    // xdg-output manager.
    for (int i = 0; i < state.output_count; ++i) {
        struct output *output = &state.outputs[i];
        output->xdg = zxdg_output_manager_v1_get_xdg_output(state.xdg_output_manager, output->wl);
        zxdg_output_v1_add_listener(output->xdg, &xdg_output_listener, output);
    }
    // Brings in the events of the objects bound during the first roundtrip, along with the layout
    // rectangles. Choosing an output any earlier would compare against empty boxes.
    wl_display_roundtrip(display);

    // For 640x480 at (100,200) this is the point (420,440).
    const struct output *output = output_holding(area.x + area.width / 2, area.y + area.height / 2);
    if (output == NULL)
        fail("no output holds the area's centre");
    const double scale = scale_of(output);
    const int buffer_scale = output->scale > 1 ? output->scale : 1;
    lay_out_bands(&area, &output->layout);
    for (int i = 0; i < state.band_count; ++i) {
        struct band *band = &state.bands[i];
        const double device = state.viewporter != NULL ? scale : buffer_scale;
        band->buffer_width = (int)lround(band->layout.width * device);
        band->buffer_height = (int)lround(band->layout.height * device);
        make_surface(band, output, buffer_scale);
    }
    draw_bands(&area);
    // The answers queued here are sent by the next dispatch, before it blocks.
    while (wl_display_dispatch(display) >= 0)
        answer_configures();
    fail("lost the Wayland connection");
}
