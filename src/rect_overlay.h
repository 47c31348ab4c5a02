// The overlay window that frames an area of the screen.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <memory>

// The area to frame, in device pixels of the whole screen.
struct Rect {
    int32_t left;
    int32_t top;
    uint32_t width;
    uint32_t height;
};

// A colour, each channel from 0 to 1.
struct Rgba {
    double red;
    double green;
    double blue;
    double alpha;
};

// Names the program in every message; set by main before anything is printed.
extern const char *program_name;

class FrameSurface;

// Covers the monitor that holds the area's centre with a transparent, click-through
// surface and strokes the area's outline on it. Construction does all the display work
// and runs the main loop; it returns only once that loop has been quit. While it runs,
// the monitor is chosen again whenever the screen's monitors or compositing change.
class RectOverlay
{
public:
    RectOverlay(const Rect &rect, const Rgba &color, double width);
    virtual ~RectOverlay();

    RectOverlay(const RectOverlay &) = delete;
    RectOverlay &operator=(const RectOverlay &) = delete;

private:
    friend gboolean quit_loop(gpointer data);
    friend void on_screen_changed(GdkScreen *screen, gpointer data);

    void setup_window();
    bool select_monitor(GdkScreen *screen);
    void report(const char *message);

    Rect rect;
    Rgba color;
    uint32_t line_width;
    GdkRectangle monitor;
    int32_t scale;
    int monitor_index;
    bool layer_shell;
    std::unique_ptr<FrameSurface> surface;
    const char *last_report; // the problem reported last, until the frame is shown again
    GMainLoop *loop;
};

// Chooses the monitor again and moves, shows or hides the frame for it.
void on_screen_changed(GdkScreen *screen, gpointer data);

// One-shot idle callback that quits the overlay's main loop.
gboolean quit_loop(gpointer data);
