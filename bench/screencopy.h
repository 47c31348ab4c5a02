// A small screen-capture client for the benchmark: reads a few pixels of a wlroots
// compositor's output through wlr-screencopy, as fast as the compositor hands them out,
// so that the time a frame takes to reach the screen can be polled without a whole grim.
#pragma once

#include <memory>
#include <string>

#include "support/x_server.h"

struct wl_display;
struct wl_registry;
struct wl_shm;
struct wl_output;
struct wl_buffer;
struct zwlr_screencopy_manager_v1;

class ScreenCopy
{
public:
    // Connects to the compositor's socket `display` in `runtime_dir`. Nothing, with the
    // reason in `why`, where it cannot or the compositor offers no screencopy.
    static std::unique_ptr<ScreenCopy> connect(const std::string &runtime_dir,
                                               const std::string &display, std::string &why);
    ~ScreenCopy();
    ScreenCopy(const ScreenCopy &) = delete;
    ScreenCopy &operator=(const ScreenCopy &) = delete;

    // A region of the first output, given in its logical pixels, at device resolution, top
    // row first. An empty screenshot where the compositor failed to copy it.
    test::Screenshot capture(int x, int y, int width, int height);

    // Filled in by the protocol's listeners.
    struct Globals {
        wl_shm *shm = nullptr;
        wl_output *output = nullptr;
        zwlr_screencopy_manager_v1 *manager = nullptr;
    };

private:
    ScreenCopy() = default;
    // A buffer for `stride` x `height` bytes, the last one if it fits.
    wl_buffer *buffer_for(int width, int height, int stride, unsigned format);

    wl_display *display_ = nullptr;
    wl_registry *registry_ = nullptr;
    Globals globals_;
    wl_buffer *buffer_ = nullptr;
    void *pixels_ = nullptr;
    size_t size_ = 0;
    int width_ = 0, height_ = 0, stride_ = 0;
    unsigned format_ = 0;
};
