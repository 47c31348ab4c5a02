// A small Wayland compositor for the tests of the program's handling of compositor faults,
// which no real compositor commits on demand. It offers what the program binds (wl_compositor,
// wl_shm, one wl_output, xdg-output, the layer shell, optionally wp_viewporter and
// wp_fractional_scale_manager_v1), behaves as
// a plain compositor would, and misbehaves as its command line says. What the client does is
// written to a log, one line per request or event of interest ("kind key=value ..."), flushed at
// once so that a test can follow it.
//
//   fake-compositor --socket NAME --log FILE [--mode WxH] [--position X,Y] [--scale N]
//                   [--logical WxH] [--viewporter] [--fault FAULT] [--count N] [--size WxH]
//                   [--fractional N] [--then-mode WxH] [--then-fractional N] [--unplug-late]
//
// Faults: scale0 (the output's scale is 0), configure-storm (--count configures to every
// layer surface after the first buffer, then slow reading and no releases), no-release,
// absurd-sizes (every configure carries --size, default 0x7fffffff square), close-once,
// close-always, silent (connections accepted, never read), protocol-error, drop. The
// faults that follow "the first buffer" act on the first commit that attaches one.
// SIGUSR1 turns the output's scale to 0 (its mode then its logical size); SIGUSR2 sends
// another configure storm; SIGHUP unplugs the output, or plugs it in again.
//
// --fractional offers the fractional-scale protocol, preferring N/120 for every surface from
// its first buffer on (as a compositor tells a surface once it is on an output). SIGWINCH
// moves the output far to the right of where it was, or back; coming back it takes the mode
// of --then-mode and prefers --then-fractional for surfaces, keeping its logical size.
// With --unplug-late an unplugged output's surfaces are closed at once, and its global
// withdrawn only as the client's next request arrives, so that the two reach the client in
// separate batches.
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <wayland-server.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fractional-scale-v1-server-protocol.h"
#include "viewporter-server-protocol.h"
#include "xdg-output-unstable-v1-server-protocol.h"
// The protocol names a parameter "namespace", which C++ reserves.
#define namespace name_space
#include "wlr-layer-shell-unstable-v1-server-protocol.h"
#undef namespace

namespace
{

// Each fault is acted out at its own point in the code: read_options turns the scale to 0,
// releases_buffers holds releases back, arrange swaps in the absurd size, first_buffer starts the
// storm, the error or the drop, commit_layer does the closing, and main turns to run_silent. A new
// value needs a name in read_fault and a check at the place where it should act.
enum class Fault {
    none,
    scale0,
    configure_storm,
    no_release,
    absurd_sizes,
    close_once,
    close_always,
    silent,
    protocol_error,
    drop
};

// read_options fills this in before anything is served. After that the scale, mode, x and
// fractional fields double as the output's present state: the signal handlers change them, and a
// client that binds the output later is told the changed values.
struct Options {
    std::string socket;
    std::string log;
    int32_t mode_width = 1280, mode_height = 720;
    int32_t x = 0, y = 0;
    int32_t scale = 1;
    int32_t logical_width = 0, logical_height = 0; // 0: the mode over the scale
    bool viewporter = false;
    Fault fault = Fault::none;
    // How many configures each layer surface gets in one storm, not how many the storm sends in
    // all.
    int count = 100;
    uint32_t absurd_width = 0x7fffffff, absurd_height = 0x7fffffff;
    int fractional = 0; // the preferred scale in 120ths; 0 without the protocol
    // Taken up by move_output when the output comes back from the right; 0 leaves the mode as it
    // was, and a then_fractional of 0 leaves the preferred scale.
    int32_t then_mode_width = 0, then_mode_height = 0;
    int then_fractional = 0;
    bool unplug_late = false;
};

Options options;
FILE *log_file = nullptr;
wl_display *display = nullptr;
// Kept for the whole process, not for each client: first_buffer runs once, so a client that
// connects again after the error or the drop can draw without setting it off a second time.
bool first_buffer_seen = false;
// Set by storm and not cleared again, so that serve pauses before each dispatch until the process
// ends.
bool reading_slowly = false;
// Kept for the whole process as well: with close-once, the surfaces a client makes after the
// closed one stay open.
bool closed_once = false;
bool running = true;
// The client is being torn down: its buffers are gone with it, not released.
bool disconnecting = false;

// Writes one line of the log and flushes it, since a test reads the file while this process still
// runs. The attribute has the compiler check the arguments against the format, as it would for
// printf.
__attribute__((format(printf, 1, 2))) void note(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(log_file, format, arguments);
    va_end(arguments);
    std::fputc('\n', log_file);
    std::fflush(log_file);
}

// A configure storm withholds releases too, so the client has to cope with the flood without
// getting its buffers back.
bool releases_buffers()
{
    return options.fault != Fault::no_release && options.fault != Fault::configure_storm;
}

// --- wl_shm ---------------------------------------------------------------------------

struct Pool {
    int number;
    int fd;
    void *data;
    int32_t size;
    // One for the wl_shm_pool object and one for each buffer made from it. A client may destroy
    // the pool object as soon as it has its buffers, and the mapping has to outlast that for
    // count_pixels to read them.
    int references;
};

struct Buffer {
    int number;
    wl_resource *resource;
    Pool *pool;
    // The place in the pool is kept as an offset and not as a pointer, because resize_pool may map
    // the pool at another address.
    int32_t offset, width, height, stride;
};

// Numbers for the log, counted up from 1 and not used again after an object is gone, so that a
// line refers to one object in the whole run. No layer has number 0, which lets commit write
// layer=0 for a surface without one.
int next_pool = 1, next_buffer = 1, next_surface = 1, next_layer = 1;

void unreference(Pool *pool)
{
    // The last reference also closes the descriptor, which the pool has owned since create_pool.
    if (--pool->references > 0)
        return;
    munmap(pool->data, static_cast<size_t>(pool->size));
    close(pool->fd);
    delete pool;
}

// Where the descriptor's file lives ("/memfd:NAME" for a memfd), up to the first space.
std::string file_of(int fd)
{
    char link[64];
    // readlink writes no terminator, so the name is built from the length it returns. A failed
    // call gives -1 and thus an empty name. For a memfd the link reads "/memfd:NAME (deleted)",
    // and cutting at the first space leaves "/memfd:NAME".
    char target[256] = "";
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    std::string name(target, length > 0 ? static_cast<size_t>(length) : 0);
    return name.substr(0, name.find(' '));
}

template <typename T> void erase_from(std::vector<T *> &list, T *item)
{
    // remove moves the items to keep to the front and erase cuts off the rest; an item that is not
    // in the list changes nothing.
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

struct Surface;
// The living surfaces: create_surface adds to the list and destroy_surface takes out.
// forget_buffer walks it to find who still points at a buffer.
std::vector<Surface *> surfaces;
void forget_buffer(Buffer *buffer);

// Runs when the buffer's resource goes, whether by the client's request or with the client itself.
// The surfaces must forget the buffer before it is deleted, or the next commit would release or
// read freed memory; the pool is let go last, as its mapping may end with this reference.
void destroy_buffer(wl_resource *resource)
{
    auto *buffer = static_cast<Buffer *>(wl_resource_get_user_data(resource));
    note("buffer_destroy buffer=%d", buffer->number);
    forget_buffer(buffer);
    unreference(buffer->pool);
    delete buffer;
}

// Serves as the destructor request in the tables of many interfaces, since they share its
// signature. It frees nothing itself: the cleanup is in the destroy callback given to
// wl_resource_set_implementation, which libwayland also calls for each resource of a client that
// disconnects.
void destroy_request(wl_client *, wl_resource *resource)
{
    wl_resource_destroy(resource);
}

// libwayland finds a handler by its position in the table, so the entries here and in the other
// request tables must stand in the order of the protocol's requests.
const struct wl_buffer_interface buffer_requests = {destroy_request};

void create_buffer(wl_client *client, wl_resource *resource, uint32_t id, int32_t offset,
                   int32_t width, int32_t height, int32_t stride, uint32_t format)
{
    auto *pool = static_cast<Pool *>(wl_resource_get_user_data(resource));
    // The two formats bind_plain announces, both of 4 bytes a pixel, which the stride check below
    // and count_pixels rely on.
    if (format != WL_SHM_FORMAT_ARGB8888 && format != WL_SHM_FORMAT_XRGB8888) {
        wl_resource_post_error(resource, WL_SHM_ERROR_INVALID_FORMAT, "format %u", format);
        return;
    }
    // Worked out in 64 bits, because a stride times a height from the client can exceed 32. A
    // buffer 100 wide and 50 high with stride 400 at offset 0 ends at 20000, so the pool must hold
    // at least 20000 bytes; one with a stride of 396 is refused, as a row needs 400.
    const int64_t end = int64_t{offset} + int64_t{stride} * height;
    if (width <= 0 || height <= 0 || offset < 0 || int64_t{stride} < int64_t{width} * 4 ||
        end > pool->size) {
        // Logged as an error before the client is told, so that a test can see the numbers that
        // were refused.
        note("error shm width=%d height=%d stride=%d offset=%d pool_size=%d", width, height, stride,
             offset, pool->size);
        wl_resource_post_error(resource, WL_SHM_ERROR_INVALID_STRIDE, "invalid buffer");
        return;
    }
    auto *buffer = new Buffer{next_buffer++, nullptr, pool, offset, width, height, stride};
    // Taken for the buffer and given back in destroy_buffer.
    ++pool->references;
    buffer->resource = wl_resource_create(client, &wl_buffer_interface, 1, id);
    wl_resource_set_implementation(buffer->resource, &buffer_requests, buffer, destroy_buffer);
    note("buffer_create buffer=%d pool=%d offset=%d width=%d height=%d stride=%d format=%u",
         buffer->number, pool->number, offset, width, height, stride, format);
}

void resize_pool(wl_client *, wl_resource *resource, int32_t size)
{
    auto *pool = static_cast<Pool *>(wl_resource_get_user_data(resource));
    // A pool may grow but not shrink, so a smaller size is treated like a failed mapping. The new
    // mapping is made while the old one still stands; if it fails, the pool keeps its old memory
    // and the buffers in it stay readable.
    void *data = size >= pool->size
                     ? mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, pool->fd, 0)
                     : MAP_FAILED;
    note("pool_resize pool=%d size=%d", pool->number, size);
    if (data == MAP_FAILED) {
        wl_resource_post_error(resource, WL_SHM_ERROR_INVALID_STRIDE, "cannot resize");
        return;
    }
    // Existing buffers need no change, since they reach their pixels through the pool's data
    // pointer and their own offset.
    munmap(pool->data, static_cast<size_t>(pool->size));
    pool->data = data;
    pool->size = size;
}

const struct wl_shm_pool_interface pool_requests = {create_buffer, destroy_request, resize_pool};

void destroy_pool(wl_resource *resource)
{
    unreference(static_cast<Pool *>(wl_resource_get_user_data(resource)));
}

// Takes ownership of the descriptor: it is closed here when the mapping fails, and otherwise by
// unreference. The log line comes before the outcome is known, so a failed pool is logged under a
// number that the next pool then gets too.
void create_pool(wl_client *client, wl_resource *resource, uint32_t id, int32_t fd, int32_t size)
{
    const std::string file = file_of(fd);
    // Mapped for reading only, as the compositor just counts the pixels. A size of 0 or less goes
    // down the failure path without a call to mmap.
    void *data = size > 0 ? mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0)
                          : MAP_FAILED;
    note("pool_create pool=%d size=%d file=%s", next_pool, size, file.c_str());
    if (data == MAP_FAILED) {
        close(fd);
        wl_resource_post_error(resource, WL_SHM_ERROR_INVALID_FD, "cannot map the pool");
        return;
    }
    // The 1 is the reference of the wl_shm_pool object itself, which destroy_pool gives back.
    auto *pool = new Pool{next_pool++, fd, data, size, 1};
    wl_resource *pool_resource =
        wl_resource_create(client, &wl_shm_pool_interface, wl_resource_get_version(resource), id);
    wl_resource_set_implementation(pool_resource, &pool_requests, pool, destroy_pool);
}

// libwayland 1.23 adds wl_shm.release (version 2, which this global does not offer); it would
// end the object as any destructor does.
#ifdef WL_SHM_RELEASE_SINCE_VERSION
const struct wl_shm_interface shm_requests = {create_pool, destroy_request};
#else
const struct wl_shm_interface shm_requests = {create_pool};
#endif

// Counts the pixels of the frame's red (premultiplied 0.8, 0, 0, opaque) and those with any
// colour at all.
void count_pixels(const Buffer &buffer, long &red, long &painted)
{
    red = painted = 0;
    const auto *bytes = static_cast<const unsigned char *>(buffer.pool->data) + buffer.offset;
    for (int32_t row = 0; row < buffer.height; ++row)
        for (int32_t column = 0; column < buffer.width; ++column) {
            uint32_t pixel;
            // Copied out because neither offset nor stride is checked to be a multiple of 4, so
            // the address may not be aligned for a 32-bit read. The row's start is worked out in
            // 64 bits, as create_buffer does with the end.
            std::memcpy(&pixel, bytes + int64_t{row} * buffer.stride + column * 4, 4);
            red += pixel == 0xffcc0000u ? 1 : 0;
            painted += pixel != 0 ? 1 : 0;
        }
}

// --- wl_compositor, wl_surface, wl_region ---------------------------------------------

struct Layer;
struct Viewport;

// Pending fields collect what the client asks for, and commit turns them into the current ones.
// The layer, viewport and fractional links point to objects the client may destroy before or after
// the surface, so each side clears the other's pointer when it goes.
struct Surface {
    int number;
    wl_resource *resource;
    // Tells a commit without any attach, which keeps the current buffer, from one after an attach
    // of null, which takes it away; pending is null in both cases at first.
    bool attached = false; // an attach since the last commit
    Buffer *pending = nullptr;
    Buffer *current = nullptr;
    int32_t pending_scale = 1, scale = 1;
    std::vector<wl_resource *> pending_frames;
    Layer *layer = nullptr;
    Viewport *viewport = nullptr;
    int32_t destination_width = -1, destination_height = -1;
    wl_resource *fractional = nullptr;
    // The preferred scale goes to a surface once; this stays set even if the client makes it a new
    // fractional-scale object.
    bool scale_told = false;
};

// Only the number of rectangles added is kept, which is what the log reports; where they lie is
// ignored.
struct Region {
    int rectangles = 0;
};

// width and height are what the client asked for, where 0 leaves the size to the compositor, and
// the configured pair is what it was last sent. commit_layer compares the arranged size with the
// latter to decide on a new configure.
struct Layer {
    int number;
    wl_resource *resource;
    Surface *surface;
    uint32_t width = 0, height = 0; // as the client asked
    uint32_t anchor = 0;
    int32_t top = 0, right = 0, bottom = 0, left = 0;
    bool configured = false;
    uint32_t configured_width = 0, configured_height = 0;
    // Serials of the configures sent and not yet acknowledged, oldest first.
    std::deque<uint32_t> unacknowledged;
    // Set by the first valid ack and kept from then on: a buffer is refused before it, but later
    // configures need not be acknowledged before the next buffer.
    bool acknowledged = false;
    bool drawn = false;
    bool closed = false;
};
std::vector<Layer *> layers;

struct Viewport {
    Surface *surface;
};

// After this a buffer destroyed between its attach and the commit counts as an attach of null, and
// a destroyed current buffer is not released later.
void forget_buffer(Buffer *buffer)
{
    for (Surface *surface : surfaces) {
        if (surface->pending == buffer)
            surface->pending = nullptr;
        if (surface->current == buffer)
            surface->current = nullptr;
    }
}

void release(Buffer *buffer)
{
    // A null buffer is accepted so that callers can pass a surface's current buffer without
    // looking. While a client is being torn down its resources are destroyed one after another,
    // and nothing more may be sent to them.
    if (buffer == nullptr || !releases_buffers() || disconnecting)
        return;
    wl_buffer_send_release(buffer->resource);
    note("release buffer=%d", buffer->number);
}

Surface *surface_of(wl_resource *resource)
{
    return static_cast<Surface *>(wl_resource_get_user_data(resource));
}

void attach(wl_client *, wl_resource *resource, wl_resource *buffer_resource, int32_t, int32_t)
{
    Surface *surface = surface_of(resource);
    surface->attached = true;
    // The buffer only waits here: a second attach before the commit replaces the first without a
    // release, as the first was never current.
    surface->pending = buffer_resource == nullptr
                           ? nullptr
                           : static_cast<Buffer *>(wl_resource_get_user_data(buffer_resource));
    if (surface->pending == nullptr) {
        note("attach surface=%d buffer=null", surface->number);
        return;
    }
    const Buffer &buffer = *surface->pending;
    note("attach surface=%d buffer=%d width=%d height=%d stride=%d pool=%d pool_size=%d",
         surface->number, buffer.number, buffer.width, buffer.height, buffer.stride,
         buffer.pool->number, buffer.pool->size);
}

void damage(wl_client *, wl_resource *, int32_t, int32_t, int32_t, int32_t) {}

void frame(wl_client *client, wl_resource *resource, uint32_t id)
{
    Surface *surface = surface_of(resource);
    // Held until the next commit, which answers it at once; no repaint is waited for.
    surface->pending_frames.push_back(wl_resource_create(client, &wl_callback_interface, 1, id));
    note("frame surface=%d", surface->number);
}

void set_opaque_region(wl_client *, wl_resource *, wl_resource *) {}

void set_input_region(wl_client *, wl_resource *resource, wl_resource *region)
{
    // A null region means the whole surface takes input, logged as "all"; an empty region, through
    // which the pointer passes, is logged as 0. The two are opposites, so a test must not confuse
    // them.
    if (region == nullptr) {
        note("input_region surface=%d rectangles=all", surface_of(resource)->number);
        return;
    }
    const auto *input = static_cast<Region *>(wl_resource_get_user_data(region));
    note("input_region surface=%d rectangles=%d", surface_of(resource)->number, input->rectangles);
}

void commit_layer(Layer *layer, bool new_buffer);

uint32_t milliseconds_now()
{
    // Cut to the 32 bits the frame callback carries, so it wraps after about 49.7 days of uptime
    // and serves for differences, not as a time of day.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// Applies the state in a fixed order: the buffer, the scale, the log line with the pixel counts,
// the preferred scale, the frame callbacks, and last the layer's part, which may start a fault.
// The commit is thus logged before whatever it sets off.
void commit(wl_client *, wl_resource *resource)
{
    Surface *surface = surface_of(resource);
    const bool new_buffer = surface->attached && surface->pending != nullptr;
    if (surface->attached) {
        // A buffer committed again while it is current is not released, as it is still in use.
        // Otherwise the old one goes back to the client, also when null was attached.
        if (surface->current != surface->pending)
            release(surface->current);
        surface->current = surface->pending;
        surface->attached = false;
    }
    surface->scale = surface->pending_scale;
    const int layer = surface->layer != nullptr ? surface->layer->number : 0;
    if (new_buffer) {
        // The pixels are read during the commit, while the buffer belongs to the compositor; once
        // it is released the client may draw over them.
        long red = 0;
        long painted = 0;
        count_pixels(*surface->current, red, painted);
        note("commit surface=%d layer=%d buffer=%d scale=%d destination=%dx%d red=%ld "
             "painted=%ld",
             surface->number, layer, surface->current->number, surface->scale,
             surface->destination_width, surface->destination_height, red, painted);
    } else {
        note("commit surface=%d layer=%d buffer=%s scale=%d", surface->number, layer,
             surface->current == nullptr ? "null" : "kept", surface->scale);
    }
    // Sent after the first buffer and not when the object is created, so the client has already
    // drawn at another scale and must redraw. A surface that gets its fractional-scale object
    // later is told at its next new buffer.
    if (new_buffer && surface->fractional != nullptr && !surface->scale_told) {
        surface->scale_told = true;
        wp_fractional_scale_v1_send_preferred_scale(surface->fractional,
                                                    static_cast<uint32_t>(options.fractional));
        note("preferred_scale surface=%d scale=%d", surface->number, options.fractional);
    }
    for (wl_resource *callback : surface->pending_frames) {
        wl_callback_send_done(callback, milliseconds_now());
        // A callback is good for one event, so the server destroys it after done, and the list is
        // cleared below so that no later commit touches it.
        wl_resource_destroy(callback);
        note("frame_done surface=%d", surface->number);
    }
    surface->pending_frames.clear();
    if (surface->layer != nullptr)
        commit_layer(surface->layer, new_buffer);
}

void set_buffer_transform(wl_client *, wl_resource *, int32_t) {}

void set_buffer_scale(wl_client *, wl_resource *resource, int32_t scale)
{
    note("buffer_scale surface=%d scale=%d", surface_of(resource)->number, scale);
    // Refused at once and not at the commit. The request is logged first, so a client that answers
    // a scale of 0 with one of its own is seen doing so before it is cut off.
    if (scale < 1) {
        wl_resource_post_error(resource, WL_SURFACE_ERROR_INVALID_SCALE, "scale %d", scale);
        return;
    }
    surface_of(resource)->pending_scale = scale;
}

void offset(wl_client *, wl_resource *, int32_t, int32_t) {}

// damage stands for both damage and damage_buffer, which have the same arguments. offset came with
// version 5 of wl_surface, and create_globals offers version 4, so its entry just fills the table.
const struct wl_surface_interface surface_requests = {
    destroy_request,   attach,           damage, frame,
    set_opaque_region, set_input_region, commit, set_buffer_transform,
    set_buffer_scale,  damage,           offset};

// The layer, viewport and fractional-scale objects can outlive the surface; their pointers to it
// are cleared here, and their own requests or destroy callbacks check for null where they use it.
void destroy_surface(wl_resource *resource)
{
    Surface *surface = surface_of(resource);
    note("surface_destroy surface=%d", surface->number);
    release(surface->current);
    if (surface->layer != nullptr)
        surface->layer->surface = nullptr;
    if (surface->viewport != nullptr)
        surface->viewport->surface = nullptr;
    if (surface->fractional != nullptr)
        wl_resource_set_user_data(surface->fractional, nullptr);
    erase_from(surfaces, surface);
    delete surface;
}

void create_surface(wl_client *client, wl_resource *resource, uint32_t id)
{
    auto *surface = new Surface{};
    surface->number = next_surface++;
    surface->resource =
        wl_resource_create(client, &wl_surface_interface, wl_resource_get_version(resource), id);
    wl_resource_set_implementation(surface->resource, &surface_requests, surface, destroy_surface);
    surfaces.push_back(surface);
    note("surface_create surface=%d", surface->number);
}

void add_rectangle(wl_client *, wl_resource *resource, int32_t, int32_t, int32_t, int32_t)
{
    ++static_cast<Region *>(wl_resource_get_user_data(resource))->rectangles;
}

void subtract_rectangle(wl_client *, wl_resource *, int32_t, int32_t, int32_t, int32_t) {}

const struct wl_region_interface region_requests = {destroy_request, add_rectangle,
                                                    subtract_rectangle};

void destroy_region(wl_resource *resource)
{
    delete static_cast<Region *>(wl_resource_get_user_data(resource));
}

void create_region(wl_client *client, wl_resource *, uint32_t id)
{
    wl_resource *region = wl_resource_create(client, &wl_region_interface, 1, id);
    wl_resource_set_implementation(region, &region_requests, new Region{}, destroy_region);
}

const struct wl_compositor_interface compositor_requests = {create_surface, create_region};

// --- wl_output and xdg-output ---------------------------------------------------------

std::vector<wl_resource *> outputs;

void forget_output(wl_resource *resource)
{
    erase_from(outputs, resource);
}

const struct wl_output_interface output_requests = {destroy_request};

void send_output_state(wl_resource *output)
{
    const int version = wl_resource_get_version(output);
    // done comes last, as it tells the client to take in the mode and scale sent before it as one
    // change. Each event is sent only if the client bound a version that has it.
    wl_output_send_mode(output, WL_OUTPUT_MODE_CURRENT | WL_OUTPUT_MODE_PREFERRED,
                        options.mode_width, options.mode_height, 60000);
    if (version >= WL_OUTPUT_SCALE_SINCE_VERSION)
        wl_output_send_scale(output, options.scale);
    if (version >= WL_OUTPUT_DONE_SINCE_VERSION)
        wl_output_send_done(output);
}

void bind_output(wl_client *client, void *, uint32_t version, uint32_t id)
{
    wl_resource *output = wl_resource_create(client, &wl_output_interface, int(version), id);
    wl_resource_set_implementation(output, &output_requests, nullptr, forget_output);
    // Kept so that the signal handlers can tell every bound output of a change; forget_output
    // takes it out when the client lets go of it.
    outputs.push_back(output);
    note("bind wl_output version=%u", version);
    wl_output_send_geometry(output, options.x, options.y, 0, 0, WL_OUTPUT_SUBPIXEL_UNKNOWN, "fake",
                            "fake", WL_OUTPUT_TRANSFORM_NORMAL);
    if (version >= WL_OUTPUT_NAME_SINCE_VERSION) {
        wl_output_send_name(output, "FAKE-1");
        wl_output_send_description(output, "the fake compositor's output");
    }
    send_output_state(output);
}

// Turns the output's scale to 0, the mode to its logical size, and tells every client.
int turn_scale_to_zero(int, void *)
{
    // arrange and the xdg-output events go on using the logical size, which does not change here,
    // so no logical place is sent again. With a mode of 2560x1440 at scale 2, the output becomes
    // one of 1280x720 at scale 0.
    options.scale = 0;
    options.mode_width = options.logical_width;
    options.mode_height = options.logical_height;
    note("output scale=0 mode=%dx%d", options.mode_width, options.mode_height);
    for (wl_resource *output : outputs)
        send_output_state(output);
    return 0;
}

const struct zxdg_output_v1_interface xdg_output_requests = {destroy_request};

// Each client's xdg-output, with the wl_output it tells of.
struct XdgOutput {
    wl_resource *xdg;
    wl_resource *output;
};
// move_output goes through this list, since a new logical place has to be sent on the xdg-output
// and, from version 3 on, the done on its wl_output.
std::vector<XdgOutput> xdg_outputs;

void forget_xdg_output(wl_resource *resource)
{
    xdg_outputs.erase(std::remove_if(xdg_outputs.begin(), xdg_outputs.end(),
                                     [resource](const XdgOutput &x) { return x.xdg == resource; }),
                      xdg_outputs.end());
}

// The logical place, and the done that takes it in with the rest of the output's state.
void send_logical_place(wl_resource *xdg_output, wl_resource *output)
{
    zxdg_output_v1_send_logical_position(xdg_output, options.x, options.y);
    zxdg_output_v1_send_logical_size(xdg_output, options.logical_width, options.logical_height);
    // From version 3 on, xdg-output has no done of its own in use: the wl_output's done covers
    // both. Older versions wait for the xdg-output's own.
    if (wl_resource_get_version(xdg_output) >= 3)
        wl_output_send_done(output);
    else
        zxdg_output_v1_send_done(xdg_output);
}

void get_xdg_output(wl_client *client, wl_resource *resource, uint32_t id, wl_resource *output)
{
    const int version = wl_resource_get_version(resource);
    wl_resource *xdg_output = wl_resource_create(client, &zxdg_output_v1_interface, version, id);
    wl_resource_set_implementation(xdg_output, &xdg_output_requests, nullptr, forget_xdg_output);
    xdg_outputs.push_back({xdg_output, output});
    if (version >= ZXDG_OUTPUT_V1_NAME_SINCE_VERSION) {
        zxdg_output_v1_send_name(xdg_output, "FAKE-1");
        zxdg_output_v1_send_description(xdg_output, "the fake compositor's output");
    }
    send_logical_place(xdg_output, output);
}

// Moves the output far to the right, or back to its place with the next mode and preferred
// scale, and tells every client.
int move_output(int, void *)
{
    constexpr int32_t far = 100000;
    // Kept between signals, so that SIGWINCH goes there and back in turn: an output at x=0 moves
    // to 100000 and then returns to 0.
    static bool away = false;
    away = !away;
    options.x += away ? far : -far;
    if (!away && options.then_mode_width > 0) {
        options.mode_width = options.then_mode_width;
        options.mode_height = options.then_mode_height;
    }
    // commit reads this for surfaces whose first buffer is still to come; a surface already told
    // its scale is not told the new one.
    if (!away && options.then_fractional > 0)
        options.fractional = options.then_fractional;
    note("%s x=%d mode=%dx%d", away ? "output_moved" : "output_back", options.x, options.mode_width,
         options.mode_height);
    // Place, mode and scale go out first and the logical place after them, each group with its own
    // done, so a client sees the move as two updates.
    for (wl_resource *output : outputs) {
        wl_output_send_geometry(output, options.x, options.y, 0, 0, WL_OUTPUT_SUBPIXEL_UNKNOWN,
                                "fake", "fake", WL_OUTPUT_TRANSFORM_NORMAL);
        send_output_state(output);
    }
    for (const XdgOutput &x : xdg_outputs)
        send_logical_place(x.xdg, x.output);
    return 0;
}

const struct zxdg_output_manager_v1_interface xdg_output_manager_requests = {destroy_request,
                                                                             get_xdg_output};

// --- the layer shell ------------------------------------------------------------------

Layer *layer_of(wl_resource *resource)
{
    return static_cast<Layer *>(wl_resource_get_user_data(resource));
}

void set_size(wl_client *, wl_resource *resource, uint32_t width, uint32_t height)
{
    // Only stored and logged, like the anchor and the margins: commit_layer reads them at the
    // surface's next commit and sends a configure if the arranged size has changed.
    Layer *layer = layer_of(resource);
    layer->width = width;
    layer->height = height;
    note("layer_size layer=%d width=%u height=%u", layer->number, width, height);
}

void set_anchor(wl_client *, wl_resource *resource, uint32_t anchor)
{
    layer_of(resource)->anchor = anchor;
    note("layer_anchor layer=%d anchor=%u", layer_of(resource)->number, anchor);
}

void set_exclusive_zone(wl_client *, wl_resource *resource, int32_t zone)
{
    note("layer_zone layer=%d zone=%d", layer_of(resource)->number, zone);
}

void set_margin(wl_client *, wl_resource *resource, int32_t top, int32_t right, int32_t bottom,
                int32_t left)
{
    Layer *layer = layer_of(resource);
    layer->top = top;
    layer->right = right;
    layer->bottom = bottom;
    layer->left = left;
    note("layer_margin layer=%d top=%d right=%d bottom=%d left=%d", layer->number, top, right,
         bottom, left);
}

void set_keyboard_interactivity(wl_client *, wl_resource *resource, uint32_t value)
{
    note("layer_keyboard layer=%d value=%u", layer_of(resource)->number, value);
}

void get_popup(wl_client *, wl_resource *, wl_resource *) {}

void ack_configure(wl_client *, wl_resource *resource, uint32_t serial)
{
    Layer *layer = layer_of(resource);
    note("ack layer=%d serial=%u", layer->number, serial);
    auto &waiting = layer->unacknowledged;
    // An ack answers its configure and all older ones. With 5, 6 and 7 waiting, an ack of 6 drops
    // 5 and 6 and leaves 7. An ack of 5 after that finds nothing, empties the list and is a
    // protocol error, as is a serial that was never sent.
    while (!waiting.empty() && waiting.front() != serial)
        waiting.pop_front();
    if (waiting.empty()) {
        wl_resource_post_error(resource, ZWLR_LAYER_SURFACE_V1_ERROR_INVALID_SURFACE_STATE,
                               "wrong configure serial %u", serial);
        return;
    }
    waiting.pop_front();
    layer->acknowledged = true;
}

void set_layer(wl_client *, wl_resource *, uint32_t) {}

const struct zwlr_layer_surface_v1_interface layer_requests = {
    set_size,  set_anchor,    set_exclusive_zone, set_margin, set_keyboard_interactivity,
    get_popup, ack_configure, destroy_request,    set_layer};

// Records the size and the serial with the event, which the rest relies on: ack_configure looks
// the serial up, commit_layer compares the size, and storm sends the same size again.
void configure(Layer *layer, uint32_t width, uint32_t height)
{
    const uint32_t serial = wl_display_next_serial(display);
    layer->configured = true;
    layer->configured_width = width;
    layer->configured_height = height;
    layer->unacknowledged.push_back(serial);
    zwlr_layer_surface_v1_send_configure(layer->resource, serial, width, height);
    note("configure layer=%d serial=%u width=%u height=%u", layer->number, serial, width, height);
}

// The size a compositor gives for a requested one: 0 stretches between opposite anchors.
bool arrange(Layer *layer, uint32_t &width, uint32_t &height)
{
    const uint32_t both_sides =
        ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT;
    const uint32_t top_bottom =
        ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM;
    width = layer->width;
    height = layer->height;
    // A size of 0 is allowed only along an axis where the surface is anchored to both edges;
    // otherwise there is nothing to stretch between and commit_layer turns the false into a
    // protocol error.
    if ((width == 0 && (layer->anchor & both_sides) != both_sides) ||
        (height == 0 && (layer->anchor & top_bottom) != top_bottom))
        return false;
    // Stretches over the output less the margins: with a logical width of 1280 and margins of 10
    // left and 30 right, the width is 1240. Margins larger than the output give 0, where a
    // negative result would become a huge unsigned number.
    if (width == 0)
        width =
            static_cast<uint32_t>(std::max(0, options.logical_width - layer->left - layer->right));
    if (height == 0)
        height =
            static_cast<uint32_t>(std::max(0, options.logical_height - layer->top - layer->bottom));
    // Comes after the anchor check, so a request that is wrong in itself is still refused under
    // this fault.
    if (options.fault == Fault::absurd_sizes) {
        width = options.absurd_width;
        height = options.absurd_height;
    }
    return true;
}

void storm()
{
    // The configures repeat the size each surface already has, so what is tested is their number:
    // with a count of 100 and four open surfaces the client gets 400 events. Surfaces that are
    // closed or have not had a first configure are passed over.
    note("storm count=%d", options.count);
    for (Layer *layer : layers)
        if (layer->configured && !layer->closed)
            for (int i = 0; i < options.count; ++i)
                configure(layer, layer->configured_width, layer->configured_height);
    reading_slowly = true;
}

int storm_again(int, void *)
{
    // Without the configure-storm fault SIGUSR2 is taken and does nothing.
    if (options.fault == Fault::configure_storm)
        storm();
    return 0;
}

void close_layer(Layer *layer)
{
    // From here on commit_layer ignores the surface's commits, and storm and a later unplug pass
    // it by, until the client destroys it.
    layer->closed = true;
    zwlr_layer_surface_v1_send_closed(layer->resource);
    note("closed layer=%d", layer->number);
}

// The output as the registry offers it; none while it is unplugged.
wl_global *output_global = nullptr;

// As a monitor's cable would: unplugged, the output's layer surfaces are closed and its
// global withdrawn; plugged in again, it is a new global.
// The output's global withdrawn, now or at the client's next request.
void withdraw_output()
{
    // Withdrawn now and destroyed only when the process ends, so that a client that binds it
    // in the meantime is no error.
    wl_global_remove(output_global);
    // Null marks the output as unplugged, so that the next SIGHUP offers a new global.
    output_global = nullptr;
    note("output unplugged");
}

// Set by an unplug with --unplug-late and cleared by the request that carries it out. Until then
// output_global still stands, and a further SIGHUP counts as an unplug again.
bool withdraw_at_next_request = false;

// Called for every message; the first request after an unplug with --unplug-late withdraws
// the output before that request is carried out, and so before any answer to it.
void on_message(void *, wl_protocol_logger_type type, const wl_protocol_logger_message *)
{
    // The logger hears the events sent to clients as well as their requests; without the check on
    // the type, the next event would withdraw the output too early.
    if (type != WL_PROTOCOL_LOGGER_REQUEST || !withdraw_at_next_request)
        return;
    withdraw_at_next_request = false;
    withdraw_output();
}

int unplug_or_plug_output(int, void *)
{
    if (output_global != nullptr) {
        for (Layer *layer : layers)
            if (!layer->closed)
                close_layer(layer);
        if (options.unplug_late) {
            // Puts the closed events on the socket now. Left in the buffer, they could reach the
            // client together with the withdrawal, and the test needs them apart.
            wl_display_flush_clients(display);
            withdraw_at_next_request = true;
        } else {
            withdraw_output();
        }
    } else {
        // Clients see this as an output they have not met: they are told of it through the
        // registry and have to bind it anew, which sends them the present state from bind_output.
        output_global = wl_global_create(display, &wl_output_interface, 4, nullptr, bind_output);
        note("output plugged");
    }
    return 0;
}

void drop_client(void *data)
{
    // The client may have gone by itself in the meantime.
    wl_list *clients = wl_display_get_client_list(display);
    // The pointer is only compared with the clients still connected, not followed, until one
    // matches. The walk ends with the destroyed client, whose link in the list is no longer valid.
    for (wl_list *link = clients->next; link != clients; link = link->next)
        if (wl_client_from_link(link) == data) {
            note("drop");
            wl_client_destroy(wl_client_from_link(link));
            return;
        }
}

// What the fault does on the first commit of a buffer: to this layer surface, or to all.
void first_buffer(Layer *layer)
{
    switch (options.fault) {
    case Fault::configure_storm:
        storm();
        break;
    case Fault::protocol_error:
        note("error layer=%d code=%d", layer->number, ZWLR_LAYER_SURFACE_V1_ERROR_INVALID_SIZE);
        wl_resource_post_error(layer->resource, ZWLR_LAYER_SURFACE_V1_ERROR_INVALID_SIZE,
                               "the fake compositor's fault");
        break;
    case Fault::drop:
        // Left to the event loop's idle time, because this runs inside the client's own commit:
        // destroying the client here would free the layer that commit_layer goes on to use.
        wl_event_loop_add_idle(wl_display_get_event_loop(display), drop_client,
                               wl_resource_get_client(layer->resource));
        break;
    // The other faults act elsewhere, in commit_layer, arrange, releases_buffers or at the start.
    default:
        break;
    }
}

// The layer shell's part of a commit. The first commit, without a buffer, brings the first
// configure; once that is acknowledged, buffers are accepted, and the faults tied to a buffer
// follow at the end, after any configure for a changed size.
void commit_layer(Layer *layer, bool new_buffer)
{
    if (layer->closed)
        return;
    if (new_buffer && !layer->acknowledged) {
        wl_resource_post_error(layer->resource, ZWLR_LAYER_SURFACE_V1_ERROR_INVALID_SURFACE_STATE,
                               "a buffer before the first configure was acknowledged");
        return;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    if (!arrange(layer, width, height)) {
        wl_resource_post_error(layer->resource, ZWLR_LAYER_SURFACE_V1_ERROR_INVALID_SIZE,
                               "size 0 without opposite anchors");
        return;
    }
    // A configure goes out at the first commit and whenever the size the client should have
    // differs from the one last sent. A commit that changes neither size, anchor nor margins is
    // not answered, or client and compositor would go back and forth without end.
    if (!layer->configured ||
        (options.fault != Fault::absurd_sizes &&
         (width != layer->configured_width || height != layer->configured_height)))
        configure(layer, width, height);
    if (!new_buffer)
        return;
    // Read before drawn is set, as close-always needs to know whether this is the surface's first
    // buffer.
    const bool first_of_layer = !layer->drawn;
    layer->drawn = true;
    if (!first_buffer_seen) {
        first_buffer_seen = true;
        first_buffer(layer);
    }
    // close-once closes the first surface to show a buffer and spares the rest; close-always
    // closes each surface at its first buffer, including those the client makes in place of closed
    // ones.
    if ((options.fault == Fault::close_once && !closed_once) ||
        (options.fault == Fault::close_always && first_of_layer)) {
        closed_once = true;
        close_layer(layer);
    }
}

void destroy_layer(wl_resource *resource)
{
    Layer *layer = layer_of(resource);
    note("layer_destroy layer=%d", layer->number);
    // The surface may go on living without its layer, and a commit then skips the layer's part;
    // with the link cleared it can also be given a new layer surface.
    if (layer->surface != nullptr)
        layer->surface->layer = nullptr;
    erase_from(layers, layer);
    delete layer;
}

void get_layer_surface(wl_client *client, wl_resource *resource, uint32_t id,
                       wl_resource *surface_resource, wl_resource *output, uint32_t layer_index,
                       const char *name_space)
{
    Surface *surface = surface_of(surface_resource);
    // A second layer surface for the same surface would overwrite the link to the first, so it is
    // refused before anything is allocated.
    if (surface->layer != nullptr) {
        wl_resource_post_error(resource, ZWLR_LAYER_SHELL_V1_ERROR_ROLE, "a role already");
        return;
    }
    if (layer_index > ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY) {
        wl_resource_post_error(resource, ZWLR_LAYER_SHELL_V1_ERROR_INVALID_LAYER, "layer %u",
                               layer_index);
        return;
    }
    auto *layer = new Layer{};
    layer->number = next_layer++;
    layer->surface = surface;
    layer->resource = wl_resource_create(client, &zwlr_layer_surface_v1_interface,
                                         wl_resource_get_version(resource), id);
    wl_resource_set_implementation(layer->resource, &layer_requests, layer, destroy_layer);
    surface->layer = layer;
    layers.push_back(layer);
    // The output's name is written as a constant because there is just the one output; "none"
    // records that the client left the choice to the compositor.
    note("layer_create layer=%d surface=%d output=%s layer_index=%u namespace=%s", layer->number,
         surface->number, output == nullptr ? "none" : "FAKE-1", layer_index, name_space);
}

const struct zwlr_layer_shell_v1_interface layer_shell_requests = {get_layer_surface,
                                                                   destroy_request};

// --- wp_viewporter --------------------------------------------------------------------

void destroy_viewport(wl_resource *resource)
{
    auto *viewport = static_cast<Viewport *>(wl_resource_get_user_data(resource));
    // If the surface went first, destroy_surface has set this to null. Otherwise the surface goes
    // back to -1x-1, the value for no destination.
    if (viewport->surface != nullptr) {
        viewport->surface->viewport = nullptr;
        viewport->surface->destination_width = viewport->surface->destination_height = -1;
    }
    delete viewport;
}

Surface *viewed(wl_resource *resource)
{
    Surface *surface = static_cast<Viewport *>(wl_resource_get_user_data(resource))->surface;
    // Posts the error for the caller, which only has to return on null. This is how a viewport
    // that outlives its surface is handled.
    if (surface == nullptr)
        wl_resource_post_error(resource, WP_VIEWPORT_ERROR_NO_SURFACE, "surface gone");
    return surface;
}

void set_source(wl_client *, wl_resource *resource, wl_fixed_t x, wl_fixed_t y, wl_fixed_t width,
                wl_fixed_t height)
{
    Surface *surface = viewed(resource);
    if (surface == nullptr)
        return;
    note("viewport_source surface=%d x=%.2f y=%.2f width=%.2f height=%.2f", surface->number,
         wl_fixed_to_double(x), wl_fixed_to_double(y), wl_fixed_to_double(width),
         wl_fixed_to_double(height));
}

void set_destination(wl_client *, wl_resource *resource, int32_t width, int32_t height)
{
    Surface *surface = viewed(resource);
    if (surface == nullptr)
        return;
    note("viewport_destination surface=%d width=%d height=%d", surface->number, width, height);
    // -1x-1 takes the destination away, and anything else must be positive on both axes: 640x360
    // is kept, while 0x360 and -1x360 are errors.
    if (!(width == -1 && height == -1) && (width <= 0 || height <= 0)) {
        wl_resource_post_error(resource, WP_VIEWPORT_ERROR_BAD_VALUE, "destination %dx%d", width,
                               height);
        return;
    }
    surface->destination_width = width;
    surface->destination_height = height;
}

const struct wp_viewport_interface viewport_requests = {destroy_request, set_source,
                                                        set_destination};

void get_viewport(wl_client *client, wl_resource *resource, uint32_t id,
                  wl_resource *surface_resource)
{
    Surface *surface = surface_of(surface_resource);
    // One viewport for each surface; after destroy_viewport has cleared the link the client may
    // ask for another.
    if (surface->viewport != nullptr) {
        wl_resource_post_error(resource, WP_VIEWPORTER_ERROR_VIEWPORT_EXISTS, "a viewport already");
        return;
    }
    surface->viewport = new Viewport{surface};
    wl_resource *viewport = wl_resource_create(client, &wp_viewport_interface, 1, id);
    wl_resource_set_implementation(viewport, &viewport_requests, surface->viewport,
                                   destroy_viewport);
    note("viewport_create surface=%d", surface->number);
}

const struct wp_viewporter_interface viewporter_requests = {destroy_request, get_viewport};

// --- wp_fractional_scale_manager_v1 -----------------------------------------------------

void destroy_fractional(wl_resource *resource)
{
    auto *surface = static_cast<Surface *>(wl_resource_get_user_data(resource));
    // destroy_surface clears the user data, so null here means that the surface has already gone.
    if (surface != nullptr)
        surface->fractional = nullptr;
}

const struct wp_fractional_scale_v1_interface fractional_requests = {destroy_request};

void get_fractional_scale(wl_client *client, wl_resource *resource, uint32_t id,
                          wl_resource *surface_resource)
{
    Surface *surface = surface_of(surface_resource);
    if (surface->fractional != nullptr) {
        wl_resource_post_error(resource,
                               WP_FRACTIONAL_SCALE_MANAGER_V1_ERROR_FRACTIONAL_SCALE_EXISTS,
                               "a fractional scale already");
        return;
    }
    surface->fractional = wl_resource_create(client, &wp_fractional_scale_v1_interface, 1, id);
    wl_resource_set_implementation(surface->fractional, &fractional_requests, surface,
                                   destroy_fractional);
    note("fractional_create surface=%d", surface->number);
}

const struct wp_fractional_scale_manager_v1_interface fractional_manager_requests = {
    destroy_request, get_fractional_scale};

// --- globals and the main loop --------------------------------------------------------

// A global whose binding only needs its requests: compositor, shm, xdg-output manager,
// layer shell, viewporter.
struct Plain {
    const wl_interface *interface;
    const void *requests;
};

void bind_plain(wl_client *client, void *data, uint32_t version, uint32_t id)
{
    // The Plain that add_global stored, which tells this one function which interface it is
    // binding and which requests go with it.
    const auto *global = static_cast<const Plain *>(data);
    wl_resource *resource = wl_resource_create(client, global->interface, int(version), id);
    wl_resource_set_implementation(resource, global->requests, nullptr, nullptr);
    note("bind %s version=%u", global->interface->name, version);
    // A client must hear the pixel formats before it can choose one; they are the two that
    // create_buffer accepts.
    if (global->interface == &wl_shm_interface) {
        wl_shm_send_format(resource, WL_SHM_FORMAT_ARGB8888);
        wl_shm_send_format(resource, WL_SHM_FORMAT_XRGB8888);
    }
}

void add_global(const wl_interface *interface, int version, const void *requests)
{
    static std::deque<Plain> globals; // which keeps each element in place as it grows
    globals.push_back({interface, requests});
    wl_global_create(display, interface, version, &globals.back(), bind_plain);
}

void create_globals()
{
    add_global(&wl_compositor_interface, 4, &compositor_requests);
    add_global(&wl_shm_interface, 1, &shm_requests);
    // Created apart from the plain globals because it has state to send when bound and because its
    // pointer is needed later to withdraw it.
    output_global = wl_global_create(display, &wl_output_interface, 4, nullptr, bind_output);
    add_global(&zxdg_output_manager_v1_interface, 3, &xdg_output_manager_requests);
    add_global(&zwlr_layer_shell_v1_interface, 4, &layer_shell_requests);
    // Without its option the global is not offered at all, so the client meets a compositor that
    // lacks the protocol.
    if (options.viewporter)
        add_global(&wp_viewporter_interface, 1, &viewporter_requests);
    if (options.fractional > 0)
        add_global(&wp_fractional_scale_manager_v1_interface, 1, &fractional_manager_requests);
    wl_display_add_protocol_logger(display, on_message, nullptr);
}

void client_gone(wl_listener *listener, void *)
{
    note("disconnect");
    // libwayland calls this before it destroys the client's resources, so the surfaces and buffers
    // that go next are logged as destroyed but no release is sent for them.
    disconnecting = true;
    wl_list_remove(&listener->link);
    delete listener;
}

void client_created(wl_listener *, void *data)
{
    note("connect");
    disconnecting = false;
    // On the heap, one for each client, since it has to last as long as the client; client_gone
    // unlinks and deletes it.
    auto *gone = new wl_listener{};
    gone->notify = client_gone;
    wl_client_add_destroy_listener(static_cast<wl_client *>(data), gone);
}

int quit(int, void *)
{
    // Ends the loop in serve after the dispatch under way, so that main still tears the clients
    // and the display down in order.
    running = false;
    return 0;
}

// A compositor that takes every connection and never reads from it.
int run_silent()
{
    // A plain socket without libwayland, whose event loop would read the requests. The client's
    // connection succeeds and what it sends stays in the socket's buffer, so it waits for an
    // answer that does not come.
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The directory in which a Wayland client looks for a socket given by name.
    const char *runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/%s",
                  runtime_dir ? runtime_dir : "/tmp", options.socket.c_str());
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        std::fprintf(stderr, "fake-compositor: cannot listen on %s: %s\n", address.sun_path,
                     std::strerror(errno));
        return 1;
    }
    note("ready socket=%s", options.socket.c_str());
    std::vector<int> clients;
    for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            clients.push_back(client);
            // Logged with the same words as client_created uses, so a test can wait for the
            // connection in the same way.
            note("connect");
        } else if (errno != EINTR) {
            return 1;
        }
    }
}

void serve()
{
    wl_event_loop *loop = wl_display_get_event_loop(display);
    // The event loop takes the signals in as ordinary events, so their handlers run between other
    // callbacks and not in the middle of one. That is why they may write to the log, change the
    // lists and send events.
    wl_event_source *signals[] = {
        wl_event_loop_add_signal(loop, SIGTERM, quit, nullptr),
        wl_event_loop_add_signal(loop, SIGINT, quit, nullptr),
        wl_event_loop_add_signal(loop, SIGUSR1, turn_scale_to_zero, nullptr),
        wl_event_loop_add_signal(loop, SIGUSR2, storm_again, nullptr),
        wl_event_loop_add_signal(loop, SIGHUP, unplug_or_plug_output, nullptr),
        wl_event_loop_add_signal(loop, SIGWINCH, move_output, nullptr)};
    wl_listener created{};
    created.notify = client_created;
    wl_display_add_client_created_listener(display, &created);
    // Written after main has added the socket, so a test that sees this line can connect at once.
    note("ready socket=%s", options.socket.c_str());
    // As wl_display_run, with a pause before each dispatch once the client is to be read
    // slowly.
    while (running) {
        // 20 ms before each pass: the client's acks and commits pile up while the configures
        // already sent reach it.
        if (reading_slowly) {
            const timespec pause{0, 20'000'000};
            nanosleep(&pause, nullptr);
        }
        // Events are only buffered when they are sent; without the flush the dispatch below could
        // sleep while the client still waits for them.
        wl_display_flush_clients(display);
        if (wl_event_loop_dispatch(loop, -1) < 0 && errno != EINTR)
            break;
    }
    // The listener lives on this function's stack and must leave the display's list before the
    // return, as main uses the display afterwards.
    wl_list_remove(&created.link);
    for (wl_event_source *source : signals)
        wl_event_source_remove(source);
}

bool read_size(const char *text, uint32_t &width, uint32_t &height)
{
    char *end = nullptr;
    // Base 0 also takes hexadecimal: 1280x720 gives 1280 and 720, and 0x7fffffffx0x7fffffff gives
    // that square. A width of plain 0 cannot be written, since 0x720 is read as one hexadecimal
    // number with no x after it and is refused.
    width = static_cast<uint32_t>(std::strtoul(text, &end, 0));
    if (*end != 'x')
        return false;
    height = static_cast<uint32_t>(std::strtoul(end + 1, &end, 0));
    return *end == '\0';
}

bool read_fault(const char *name)
{
    static const std::pair<const char *, Fault> faults[] = {
        {"scale0", Fault::scale0},
        {"configure-storm", Fault::configure_storm},
        {"no-release", Fault::no_release},
        {"absurd-sizes", Fault::absurd_sizes},
        {"close-once", Fault::close_once},
        {"close-always", Fault::close_always},
        {"silent", Fault::silent},
        {"protocol-error", Fault::protocol_error},
        {"drop", Fault::drop},
    };
    // Compares whole names; an unknown one leaves the fault as it was and makes the program print
    // its usage and stop.
    for (const auto &[text, fault] : faults)
        if (std::strcmp(name, text) == 0) {
            options.fault = fault;
            return true;
        }
    return false;
}

bool read_position(const char *text, int32_t &x, int32_t &y)
{
    // Both numbers are required and either may be negative, so an output can stand left of or
    // above the origin.
    return std::sscanf(text, "%d,%d", &x, &y) == 2;
}

bool read_option(const std::string &name, const char *value)
{
    // A malformed size fails the second half of its condition and falls through to the last
    // branch, so it is reported in the same way as an unknown option.
    uint32_t width = 0;
    uint32_t height = 0;
    if (name == "--socket")
        options.socket = value;
    else if (name == "--log")
        options.log = value;
    else if (name == "--position")
        return read_position(value, options.x, options.y);
    else if (name == "--scale")
        options.scale = std::atoi(value);
    else if (name == "--fault")
        return read_fault(value);
    else if (name == "--count")
        options.count = std::atoi(value);
    else if (name == "--size")
        return read_size(value, options.absurd_width, options.absurd_height);
    else if (name == "--fractional")
        options.fractional = std::atoi(value);
    else if (name == "--then-fractional")
        options.then_fractional = std::atoi(value);
    else if (name == "--then-mode" && read_size(value, width, height))
        options.then_mode_width = int32_t(width), options.then_mode_height = int32_t(height);
    else if (name == "--mode" && read_size(value, width, height))
        options.mode_width = int32_t(width), options.mode_height = int32_t(height);
    else if (name == "--logical" && read_size(value, width, height))
        options.logical_width = int32_t(width), options.logical_height = int32_t(height);
    else
        return false;
    return true;
}

bool read_options(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        // The two flags stand alone, while the other options take the next argument as their value
        // and step over it; one at the end without a value is an error.
        if (std::strcmp(argv[i], "--viewporter") == 0)
            options.viewporter = true;
        else if (std::strcmp(argv[i], "--unplug-late") == 0)
            options.unplug_late = true;
        else if (i + 1 == argc || !read_option(argv[i], argv[i + 1]))
            return false;
        else
            ++i;
    }
    // Done after all arguments are read, so the fault wins over --scale wherever the two stand on
    // the command line.
    if (options.fault == Fault::scale0)
        options.scale = 0;
    // Scales of 0 and below divide by 1, which keeps the scale0 fault from dividing by zero. A
    // mode of 1280x720 gives a logical 640x360 at scale 2 and 1280x720 at scale 0. A size given
    // with --logical is kept, as for a fractional scale that no whole divisor can express.
    const int32_t divisor = options.scale > 1 ? options.scale : 1;
    if (options.logical_width == 0)
        options.logical_width = options.mode_width / divisor;
    if (options.logical_height == 0)
        options.logical_height = options.mode_height / divisor;
    return !options.socket.empty() && !options.log.empty();
}

} // namespace

int main(int argc, char **argv)
{
    if (!read_options(argc, argv)) {
        std::fprintf(stderr, "usage: fake-compositor --socket NAME --log FILE [--mode WxH] "
                             "[--position X,Y] [--scale N] [--logical WxH] [--viewporter] "
                             "[--fault FAULT] [--count N] [--size WxH] [--fractional N] "
                             "[--then-mode WxH] [--then-fractional N] [--unplug-late]\n");
        return 2;
    }
    // Opened before anything else is set up, because note writes to it unchecked in both the
    // silent and the normal course.
    log_file = std::fopen(options.log.c_str(), "w");
    if (log_file == nullptr) {
        std::fprintf(stderr, "fake-compositor: cannot write %s\n", options.log.c_str());
        return 1;
    }
    if (options.fault == Fault::silent)
        return run_silent();
    display = wl_display_create();
    create_globals();
    if (wl_display_add_socket(display, options.socket.c_str()) != 0) {
        std::fprintf(stderr, "fake-compositor: cannot listen on %s\n", options.socket.c_str());
        return 1;
    }
    serve();
    // The clients go first, while the display and the log still stand: their destroy callbacks
    // write the last lines of the log.
    wl_display_destroy_clients(display);
    wl_display_destroy(display);
    return 0;
}
