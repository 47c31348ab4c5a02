// Keeps the frame's band windows above the applications' windows on X11, as one frame: a
// window manager keeps override-redirect windows above the windows it manages, or leaves
// them where the server puts them, under every window mapped later. Any change of the
// stacking of the root's children but the bands' own calls for a look, once the burst of
// events has been taken in, and the bands rise together only where an application's window
// lies over one of them.
#pragma once

#include <X11/Xlib.h>
#include <gdk/gdk.h>

#include <memory>
#include <vector>

#include "x11_band.h"

class X11Stacking
{
public:
    explicit X11Stacking(const std::vector<std::unique_ptr<X11Band>> &bands);
    ~X11Stacking();

    X11Stacking(const X11Stacking &) = delete;
    X11Stacking &operator=(const X11Stacking &) = delete;

    // Whether the bands are on the screen, to be kept above the applications.
    void watch(bool shown);
    // Puts the bands on top of the stack, the first one highest and each other directly
    // below the one before; a band already in its place is not restacked.
    void raise() const;

    // Takes note of a window of the screen mapped, restacked or listed anew.
    void notice(const XEvent &event);
    // Raises the bands if an application's window now lies over one of them.
    void look();

private:
    bool own(Window window) const;
    bool hidden_by_application() const;

    const std::vector<std::unique_ptr<X11Band>> &bands;
    Display *display;
    Window root;
    bool shown = false;
    guint pending_look = 0; // the idle source that will look at the stacking
};
