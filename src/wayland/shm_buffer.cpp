// The frame's shared-memory buffers: made in memfds, mapped for drawing, and handed to the
// compositor through wl_shm.
#include "shm_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <climits>

namespace
{

constexpr int64_t largest_side = 32767;
constexpr int64_t largest_pool = INT32_MAX;

void on_release(void *data, wl_buffer *)
{
    static_cast<ShmBuffer *>(data)->busy = false;
}

// A buffer of `width` by `height` pixels in shared memory of its own, or nothing.
std::unique_ptr<ShmBuffer> make_buffer(wl_shm *shm, int64_t width, int64_t height)
{
    static const wl_buffer_listener listener{.release = on_release};
    auto made = std::make_unique<ShmBuffer>();
    made->width = width;
    made->height = height;
    // The narrowing to int32_t further down keeps its value only for sizes fits_in_a_buffer
    // accepts; 1920 by 4 gives a stride of 7680 and 30720 bytes.
    made->size = static_cast<size_t>(width * height * 4);
    const int fd = memfd_create("areaframe", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Stays MAP_FAILED if ftruncate fails, so both failures share one cleanup.
    void *memory = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(made->size)) == 0)
        memory = mmap(nullptr, made->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    made->memory = memory;
    wl_shm_pool *pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(made->size));
    made->buffer = wl_shm_pool_create_buffer(
        pool, 0, static_cast<int32_t>(width), static_cast<int32_t>(height),
        static_cast<int32_t>(width * 4), WL_SHM_FORMAT_ARGB8888);
    // The buffer keeps the pool's memory alive, and the mapping outlasts its descriptor, so
    // neither handle is needed any more.
    wl_shm_pool_destroy(pool);
    close(fd);
    // The listener keeps this raw address, which stays valid when the owning pointer moves into
    // the vector.
    wl_buffer_add_listener(made->buffer, &listener, made.get());
    return made;
}

} // namespace

bool fits_in_a_buffer(int64_t width, int64_t height)
{
    // Bounding the sides first keeps the product within int64_t; two sides of 32767 pass that, yet
    // their 4294705156 bytes exceed the pool limit.
    return width > 0 && height > 0 && width <= largest_side && height <= largest_side &&
           width * height * 4 <= largest_pool;
}

ShmBuffer::~ShmBuffer()
{
    if (buffer != nullptr)
        wl_buffer_destroy(buffer);
    if (memory != nullptr)
        munmap(memory, size);
}

ShmBuffer *SurfaceBuffers::free_buffer(wl_shm *shm, int64_t width, int64_t height, bool &failed)
{
    failed = false;
    // The buffer returned is not marked busy here, so until it is, another call can return it
    // again.
    for (const auto &buffer : buffers)
        if (!buffer->busy && buffer->width == width && buffer->height == height)
            return buffer.get();
    // Free buffers left here have another size; going backwards, an erase shifts only entries
    // already visited.
    for (size_t i = buffers.size(); i-- > 0;)
        if (!buffers[i]->busy)
            buffers.erase(buffers.begin() + static_cast<std::ptrdiff_t>(i));
    // Leaves `failed` false: a release, not memory, is what is lacking.
    if (buffers.size() >= 2)
        return nullptr;
    std::unique_ptr<ShmBuffer> made = make_buffer(shm, width, height);
    failed = made == nullptr;
    if (failed)
        return nullptr;
    buffers.push_back(std::move(made));
    return buffers.back().get();
}
