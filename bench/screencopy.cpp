// The benchmark's screencopy client: an output's pixels from a wlroots compositor.
#include "screencopy.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstring>

#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace
{

// Captures screen regions over a private Wayland connection. Connecting binds the globals in one
// roundtrip. A capture then creates a frame object whose listeners record the compositor's answers
// in a Copy, while the capture loop supplies a buffer and waits for the end. The shared-memory
// buffer and its mapping belong to the ScreenCopy and are reused from one capture to the next, so
// the pixels must be read out before another capture starts.
void bind_global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *globals = static_cast<ScreenCopy::Globals *>(data);
    if (std::strcmp(interface, wl_shm_interface.name) == 0)
        globals->shm =
            static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, wl_output_interface.name) == 0 && globals->output == nullptr)
        globals->output =
            static_cast<wl_output *>(wl_registry_bind(registry, name, &wl_output_interface, 1));
    else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0)
        globals->manager = static_cast<zwlr_screencopy_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1));
}

void forget_global(void *, wl_registry *, uint32_t) {}

const wl_registry_listener registry_listener{bind_global, forget_global};

// libwayland 1.21 takes no absolute socket path, and the compositor's runtime directory
// is not the benchmark's: the socket is connected here and handed over.
int connect_socket(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating NUL has to fit as well: with Linux's 108-byte sun_path, 107 characters are
    // accepted and 108 refused.
    if (path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One copy in progress: the buffer the compositor asks for, and how it ended.
struct Copy {
    unsigned format = 0;
    int width = 0, height = 0, stride = 0;
    bool y_inverted = false;
    // Set by the buffer event; the copy request may not be sent before it, since the buffer has to
    // match what it describes.
    bool asked = false;
    bool ready = false;
    bool failed = false;
};

void on_buffer(void *data, zwlr_screencopy_frame_v1 *, uint32_t format, uint32_t width,
               uint32_t height, uint32_t stride)
{
    auto *copy = static_cast<Copy *>(data);
    copy->format = format;
    copy->width = static_cast<int>(width);
    copy->height = static_cast<int>(height);
    copy->stride = static_cast<int>(stride);
    copy->asked = true;
}

void on_flags(void *data, zwlr_screencopy_frame_v1 *, uint32_t flags)
{
    static_cast<Copy *>(data)->y_inverted = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}

void on_ready(void *data, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t)
{
    static_cast<Copy *>(data)->ready = true;
}

void on_failed(void *data, zwlr_screencopy_frame_v1 *)
{
    static_cast<Copy *>(data)->failed = true;
}

// These four are the events of version 1, the version the manager is bound at. Binding a higher
// one would bring events that have no handler here.
const zwlr_screencopy_frame_v1_listener frame_listener{on_buffer, on_flags, on_ready, on_failed};

test::Rgb colour_of(uint32_t pixel, unsigned format)
{
    // The formats name channels from the high bits down, and the top byte is dropped. Red 204 is
    // 0xffcc0000 in ARGB8888, found in `high`, but 0xff0000cc in ABGR8888, found in `low`.
    const int low = static_cast<int>(pixel & 0xff);
    const int middle = static_cast<int>(pixel >> 8 & 0xff);
    const int high = static_cast<int>(pixel >> 16 & 0xff);
    if (format == WL_SHM_FORMAT_ABGR8888 || format == WL_SHM_FORMAT_XBGR8888)
        return {low, middle, high};
    return {high, middle, low}; // ARGB8888 or XRGB8888
}

} // namespace

std::unique_ptr<ScreenCopy> ScreenCopy::connect(const std::string &runtime_dir,
                                                const std::string &display, std::string &why)
{
    const int fd = connect_socket(runtime_dir + "/" + display);
    if (fd < 0) {
        why = "cannot connect to " + runtime_dir + "/" + display;
        return nullptr;
    }
    std::unique_ptr<ScreenCopy> copier(new ScreenCopy);
    // On success the display owns the descriptor and closes it on disconnect.
    copier->display_ = wl_display_connect_to_fd(fd);
    if (copier->display_ == nullptr) {
        close(fd);
        why = "cannot open the Wayland connection";
        return nullptr;
    }
    copier->registry_ = wl_display_get_registry(copier->display_);
    wl_registry_add_listener(copier->registry_, &registry_listener, &copier->globals_);
    // The registry announces the existing globals before the roundtrip's reply, so bind_global has
    // run for them all when this returns.
    wl_display_roundtrip(copier->display_);
    const Globals &globals = copier->globals_;
    if (globals.shm == nullptr || globals.output == nullptr || globals.manager == nullptr) {
        why = "the compositor offers no wl_shm, wl_output or zwlr_screencopy_manager_v1";
        return nullptr;
    }
    return copier;
}

// The proxies go before the display, because destroying them still uses the connection. Null
// checks let this also clean up after a connect that stopped halfway.
ScreenCopy::~ScreenCopy()
{
    if (buffer_ != nullptr)
        wl_buffer_destroy(buffer_);
    if (pixels_ != nullptr)
        munmap(pixels_, size_);
    if (globals_.manager != nullptr)
        zwlr_screencopy_manager_v1_destroy(globals_.manager);
    if (globals_.output != nullptr)
        wl_output_destroy(globals_.output);
    if (globals_.shm != nullptr)
        wl_shm_destroy(globals_.shm);
    if (registry_ != nullptr)
        wl_registry_destroy(registry_);
    if (display_ != nullptr)
        wl_display_disconnect(display_);
}

wl_buffer *ScreenCopy::buffer_for(int width, int height, int stride, unsigned format)
{
    // Repeated looks at a region of the same size take this path and skip the allocation, which
    // keeps polling quick.
    if (buffer_ != nullptr && width == width_ && height == height_ && stride == stride_ &&
        format == format_)
        return buffer_;
    if (buffer_ != nullptr) {
        wl_buffer_destroy(buffer_);
        munmap(pixels_, size_);
        buffer_ = nullptr;
        pixels_ = nullptr;
    }
    // The size comes from the stride, not the width, as rows may carry padding: a stride of 48 and
    // 2 rows make 96 bytes, even if 10 pixels need just 40 a row.
    size_ = static_cast<size_t>(stride) * static_cast<size_t>(height);
    const int fd = memfd_create("screencopy", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size_)) != 0) {
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    void *pixels = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    pixels_ = pixels;
    wl_shm_pool *pool = wl_shm_create_pool(globals_.shm, fd, static_cast<int32_t>(size_));
    buffer_ = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
    // The buffer keeps the pool's memory alive, and the mapping outlives the descriptor, so both
    // can be let go at once.
    wl_shm_pool_destroy(pool);
    close(fd);
    width_ = width;
    height_ = height;
    stride_ = stride;
    format_ = format;
    return buffer_;
}

test::Screenshot ScreenCopy::capture(int x, int y, int width, int height)
{
    Copy copy;
    // The 0 leaves the cursor out of the picture. The listener holds a pointer to the local
    // `copy`, so the frame has to be destroyed before this method returns.
    zwlr_screencopy_frame_v1 *frame = zwlr_screencopy_manager_v1_capture_output_region(
        globals_.manager, 0, globals_.output, x, y, width, height);
    zwlr_screencopy_frame_v1_add_listener(frame, &frame_listener, &copy);
    bool copying = false;
    // Dispatch sends pending requests and then blocks for events. One pass brings the buffer
    // event, after which the copy is requested; a later pass brings ready or failed. `copying`
    // holds it to one request, because a frame can be copied just once. A lost connection or
    // missing buffer ends the loop with `ready` unset, and so with an empty screenshot.
    while (!copy.ready && !copy.failed && wl_display_dispatch(display_) >= 0) {
        if (copy.asked && !copying) {
            wl_buffer *buffer = buffer_for(copy.width, copy.height, copy.stride, copy.format);
            if (buffer == nullptr)
                break;
            zwlr_screencopy_frame_v1_copy(frame, buffer);
            copying = true;
        }
    }
    zwlr_screencopy_frame_v1_destroy(frame);
    test::Screenshot shot;
    if (!copy.ready)
        return shot;
    shot.width = copy.width;
    shot.height = copy.height;
    shot.pixels.reserve(static_cast<size_t>(copy.width) * static_cast<size_t>(copy.height));
    for (int row = 0; row < copy.height; ++row) {
        // A y-inverted copy has its bottom row first: of 3 rows, output row 0 is then read from
        // source row 2.
        const int source = copy.y_inverted ? copy.height - 1 - row : row;
        const auto *line = reinterpret_cast<const uint32_t *>(static_cast<const char *>(pixels_) +
                                                              source * copy.stride);
        for (int column = 0; column < copy.width; ++column)
            shot.pixels.push_back(colour_of(line[column], copy.format));
    }
    return shot;
}
