// One band of the frame's ring on X11: a thin override-redirect window of its own, ARGB,
// taking no input and no focus, asking compositors for no shadow, and painted with the
// frame's cairo stroke moved into its corner. A composited window's storage is its whole
// size, so a band costs the server only the pixels it covers.
#pragma once

#include <X11/Xlib.h>
#include <gdk/gdk.h>

#include <memory>
#include <vector>

#include "frame_surface.h"
#include "geometry.h"

// Where a band goes: its block of the monitor's device pixels (on whole logical pixels),
// and the ring's own pixels there, which are all of the band that may reach the screen.
struct BandPlace {
    Monitor monitor;
    PixelRect block;                // relative to the monitor's top-left corner
    std::vector<PixelRect> visible; // the same, within the block
};

class X11Band
{
public:
    // Makes the band's window, unmapped, at its place; nothing where the server refused
    // (which has been reported).
    static std::unique_ptr<X11Band> create(GdkVisual *visual, const BandPlace &place);
    ~X11Band();

    X11Band(const X11Band &) = delete;
    X11Band &operator=(const X11Band &) = delete;

    // Moves and resizes the window to another place where it differs, and shapes it.
    void move(const BandPlace &place);
    // Shapes the window for the screen as it is now, composited or not.
    void shape() const;
    // Strokes the frame into the window: the part of it that falls in the band. False
    // where no region to paint could be made.
    bool paint(const Frame &frame);
    void map() { gdk_window_show_unraised(window_); }
    void unmap() { gdk_window_hide(window_); }

    GdkWindow *window() const { return window_; }
    Window xid() const;
    // The band's device pixels on the screen: its block moved by the monitor's corner.
    PixelRect on_screen() const;
    // Whether it has been painted since it was last placed or exposed.
    bool painted = false;

private:
    X11Band(GdkWindow *window, const BandPlace &place) : window_(window), place_(place) {}

    GdkWindow *window_;
    BandPlace place_;
};
