// The monitors of the X11 screen, as the frame may be shown on them.
#pragma once

#include <X11/Xlib.h>
#include <gdk/gdk.h>

#include <vector>

#include "frame_surface.h"

// Whether the server lists its monitors through RandR 1.5; `event_base` is RandR's.
bool server_lists_monitors(Display *xdisplay, int &event_base);

// The screen's monitors in the order a GDK client that starts now would see them, with
// GDK's scale and its rounding of device pixels to logical ones: the server's list (the
// monitors of `xrandr --setmonitor` included) where it has one, GDK's own elsewhere.
std::vector<Monitor> x11_monitors(GdkScreen *screen, bool randr_lists_monitors);
