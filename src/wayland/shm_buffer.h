// Shared-memory buffers for the frame's Wayland surfaces: each buffer in a memfd of its own,
// and for each surface at most two in flight, reused once the compositor releases them.
#pragma once

#include <wayland-client.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Whether a buffer of `width` by `height` pixels may be made: as wide and as high as an
// image cairo or pixman takes, and no more bytes than a wl_shm pool's size can say.
bool fits_in_a_buffer(int64_t width, int64_t height);

// One frame's worth of a surface's pixels, shared with the compositor.
struct ShmBuffer {
    ShmBuffer() = default;
    ~ShmBuffer();
    ShmBuffer(const ShmBuffer &) = delete;
    ShmBuffer &operator=(const ShmBuffer &) = delete;

    wl_buffer *buffer = nullptr;
    void *memory = nullptr; // width by height pixels of 4 bytes, row after row
    size_t size = 0;
    int64_t width = 0;
    int64_t height = 0;
    bool busy = false; // the compositor holds it until it releases it
};

// The buffers of one surface.
class SurfaceBuffers
{
public:
    // A buffer to draw in at that size: a released one, or a new one while fewer than two
    // are in flight; nothing while two are. `failed` tells of no memory for one.
    ShmBuffer *free_buffer(wl_shm *shm, int64_t width, int64_t height, bool &failed);
    // Forgets them all, as their surface goes.
    void clear() { buffers.clear(); }

private:
    std::vector<std::unique_ptr<ShmBuffer>> buffers; // two at most
};
