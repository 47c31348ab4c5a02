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
    friend void on_monitor_changed(GdkDisplay *display, GdkMonitor *monitor, gpointer data);
    friend gboolean run_setup(gpointer data);

    void setup_window();
    void follow_screen_changes();
    void schedule_setup();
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
    guint pending_setup;     // the idle source that will choose the monitor again
    GMainLoop *loop;
};

// A change of the screen's monitors, size or compositing, or of the display's monitors:
// the monitor is chosen again once GDK has taken in the whole change.
void on_screen_changed(GdkScreen *screen, gpointer data);
void on_monitor_changed(GdkDisplay *display, GdkMonitor *monitor, gpointer data);

// Idle callback that chooses the monitor again and moves, shows or hides the frame for it.
gboolean run_setup(gpointer data);

// One-shot idle callback that quits the overlay's main loop.
gboolean quit_loop(gpointer data);
