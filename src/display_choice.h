// Which way onto the screen the frame takes: a Wayland compositor's layer shell through
// the program's own client where the compositor offers it; in another Wayland session the
// program's GNOME Shell extension while it runs, X11 through Xwayland while it does not;
// X11 through GDK everywhere else.
#pragma once

#include <memory>

#include "frame_surface.h"

// Opens the display the frame goes on; nothing when no display could be opened.
// A broken installation (no X11 module where it belongs) is said in one line and ends the
// run with status 1.
std::unique_ptr<FrameSurface> open_display(DisplayEvents &events);
