// The overlay window that frames an area of the screen.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>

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

// Covers the monitor that holds the area's centre with a transparent, click-through
// window and strokes the area's outline on every expose. Construction does all the
// display work and runs the main loop; it returns only once that loop has been quit.
class RectOverlay
{
public:
    RectOverlay(const Rect &rect, const Rgba &color, double width);
    virtual ~RectOverlay();

    RectOverlay(const RectOverlay &) = delete;
    RectOverlay &operator=(const RectOverlay &) = delete;

private:
    friend void handle_event(GdkEvent *event, gpointer data);
    friend gboolean quit_loop(gpointer data);

    void setup_window();
    bool select_monitor(GdkScreen *screen);
    void draw_frame();

    Rect rect;
    Rgba color;
    uint32_t line_width;
    GdkRectangle monitor;
    int32_t scale;
    GdkWindow *window;
    GMainLoop *loop;
};

// GDK's event handler while the overlay is shown: every expose repaints the frame.
void handle_event(GdkEvent *event, gpointer data);

// One-shot idle callback that quits the overlay's main loop.
gboolean quit_loop(gpointer data);
