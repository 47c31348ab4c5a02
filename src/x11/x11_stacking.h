// Keeps the frame's band windows above the applications' windows on X11, as one frame: a
// window manager keeps override-redirect windows above the windows it manages, or leaves
// them where the server puts them, under every window mapped later. Any change of the
// stacking of the root's children but the bands' own calls for a look, once the burst of
// events has been taken in, and the bands rise together only where an application's window
// lies over one of them. enlightenment composites windows by its own order, not the
// server's, so there they are restacked at every change of the windows it manages.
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
    // Puts the bands on top of the stack, each directly above the next (in one order or,
    // on enlightenment, the other, by turns); a band already in place is not restacked.
    void raise() const;
    // Raises the bands only where another window lies over one of them.
    void raise_if_covered() const;

    // Takes note of a window of the screen mapped, restacked or listed anew.
    void notice(const XEvent &event);
    // Raises the bands if an application's window now lies over one of them, or on
    // enlightenment if a window it manages has changed.
    void look();

private:
    bool own(Window window) const;
    Window highest_other() const;
    bool manager_named(const char *name) const;
    bool holds_application(Window window) const;
    enum class Covering { application, any_window };
    bool covered(Covering by) const;

    const std::vector<std::unique_ptr<X11Band>> &bands;
    Display *display;
    Window root;
    Atom client_stacking; // _NET_CLIENT_LIST_STACKING
    bool shown = false;
    bool reversed = false;               // whether the last band goes highest
    std::vector<Window> changed_windows; // the windows changed since the last look
    guint pending_look = 0;              // the timeout that will look at the stacking
};
